#!/usr/bin/env python3
# Adds the outputs to a copy of the shipped user document: MQTT to the test
# broker, the event log with clips, and cooldowns.
# usage: mqtt_config.py USER_DOCUMENT PORT LOG_FOLDER
import sys
path, port, log = sys.argv[1:]
s = open(path).read()
# A cooldown on every class but "other", so that some class surely comes
# twice whatever the model makes of the sounds.
for name, cid, color in (("clap", 0, "#e6194b"), ("knock", 1, "#3cb44b"), ("cough", 2, "#f58231")):
    old = '<Event Name="%s" ClassId="%d"><Color Value="%s"/>' % (name, cid, color)
    assert old in s, old
    s = s.replace(old, old + '<Notify Value="600"/>')
s = s.replace('<Event Name="other" ClassId="3"><Color Value="#911eb4"/>',
              '<Event Name="other" ClassId="3"><Color Value="#911eb4"/><Notify Value="0"/>')
s = s.replace('</UserParameters>',
              '<Mqtt><Host Value="127.0.0.1"/><Port Value="%s"/><TopicPrefix Value="sc/test"/>'
              '<HoldSeconds Value="1"/></Mqtt>\n<EventLog><Folder Value="%s"/><SaveClips Value="1"/></EventLog>\n'
              '</UserParameters>' % (port, log))
open(path, "w").write(s)

#include "outputs/windows_roots.h"

#include <mosquitto.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <windows.h>
#include <wincrypt.h>

#include <memory>

namespace classification {

int useWindowsRootStore(mosquitto* client, const std::string& host, std::string& error) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) {
    error = "cannot create a TLS context";
    return MOSQ_ERR_TLS;
  }
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) {
    error = "cannot open Windows' ROOT certificate store (error " + std::to_string(GetLastError()) + ")";
    return MOSQ_ERR_TLS;
  }
  X509_STORE* trusted = SSL_CTX_get_cert_store(ctx.get());
  int added = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
       c = CertEnumCertificatesInStore(store, c)) {
    const unsigned char* der = c->pbCertEncoded;
    if (X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded))) {
      // A certificate already there (the store may list one twice) is no fault.
      if (X509_STORE_add_cert(trusted, x) == 1) ++added;
      X509_free(x);
    }
  }
  CertCloseStore(store, 0);
  if (added == 0) {
    error = "Windows' ROOT certificate store holds no certificate OpenSSL can read";
    return MOSQ_ERR_TLS;
  }
  // The settings libmosquitto gives its own context: TLS 1.2 or later, the
  // peer's certificate checked, and its name (or address) the broker's.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An address is matched against the certificate's IP entries, a name
  // against its DNS names.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
    ERR_clear_error();  // not an address: a name
    if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) {
      error = "cannot check the broker's name " + host;
      return MOSQ_ERR_TLS;
    }
  }
  // libmosquitto would otherwise insist on a CaFile for a context of ours
  // and fail every connection; it takes its own reference.
  int rc = mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, ctx.get());
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NOT_SUPPORTED) error = mosquitto_strerror(rc);
  return rc;
}

void readNoOpenSslConfiguration() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

}  // namespace classification

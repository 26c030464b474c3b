# Deployment settings of the API client, compiled in as defaults. Each can be
# replaced at run time (ZRMHttpOption::setServer, ZRMDeviceInfo::setIpEchoServer).
set(HALVORAN_API_HOST_DEV "sdkapi-dev.halvoran.net" CACHE STRING "API server host for env \"dev\"")
set(HALVORAN_API_HOST_PROD "sdkapi.halvoran.net" CACHE STRING "API server host for env \"prod\"")
set(HALVORAN_API_HOST_KELVODEV "sdkapi-dev2.halvoran.net" CACHE STRING "API server host for env \"kelvodev\"")
set(HALVORAN_IP_ECHO_HOST "ipecho.halvoran.net" CACHE STRING "Host of the HTTPS IP-echo service (GET /ip)")
set(HALVORAN_IP_ECHO_PORT "443" CACHE STRING "Port of the HTTPS IP-echo service")
set(HALVORAN_APP_VERSION "" CACHE STRING "Version text of the host application reported by ZRMDeviceInfo")
# PEM bundle of public root CAs compiled into the library. Defaults to the
# build machine's Debian bundle (Mozilla's list); empty = no embedded roots.
set(HALVORAN_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM CA bundle embedded into the library")

configure_file(${CMAKE_SOURCE_DIR}/cmake/hx_http_config.h.in ${CMAKE_BINARY_DIR}/generated/hx_http_config.h @ONLY)

set(_bundle_text "")
if(HALVORAN_CA_BUNDLE AND EXISTS "${HALVORAN_CA_BUNDLE}")
  file(READ "${HALVORAN_CA_BUNDLE}" _bundle_text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${HALVORAN_CA_BUNDLE}")
else()
  message(WARNING "No embedded CA bundle (${HALVORAN_CA_BUNDLE} not found); only the system store is used")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/hx_ca_bundle.cpp CONTENT [==[
// Generated at configure time from @HALVORAN_CA_BUNDLE@. Do not edit.
#include <cstddef>
extern const char kHxEmbeddedCaBundle[];
extern const size_t kHxEmbeddedCaBundleLen;
const char kHxEmbeddedCaBundle[] = R"HXPEM(@_bundle_text@)HXPEM";
const size_t kHxEmbeddedCaBundleLen = sizeof(kHxEmbeddedCaBundle) - 1;
]==] @ONLY)
target_sources(halvoran_obj PRIVATE ${CMAKE_BINARY_DIR}/generated/hx_ca_bundle.cpp)

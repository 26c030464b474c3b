// Client test programs that do not load the media library still use the
// shared HTTPS test server, which hands its CA to the library's HTTP client.
// Without the library there is nobody to hand it to: this stands in for that
// one call. Programs that link the media library use halvoran_testsupport.
#include "zrmsdwan/http/ZRMHttpClient.h"

int ZRMHttpClient::addExtraCaFile(const std::string&) { return 1; }

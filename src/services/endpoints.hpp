#pragma once
// Where the two remote services live and which certificates are trusted, read once at start by the app and passed
// to every operation that sends a request.

#include <string>

namespace quorvix::services {

struct endpoints {
    std::string knowledge_url;  // knowledge-tracing service: scheme and host, no trailing slash
    std::string questions_url;  // question-generation service: scheme and host, no trailing slash
    std::string ca_file;        // PEM bundle used as the trust store; empty means the system store
    // A Unix domain socket that carries the connections to both services (the app's own companion server); the URLs
    // then only name the host the certificate is checked against. Empty: connect over the network.
    std::string unix_socket;
};

}  // namespace quorvix::services

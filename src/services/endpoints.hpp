#pragma once
// Where the two remote services live and which certificates are trusted, read once at start by the app and passed
// to every operation that sends a request.

#include <string>

namespace quorvix::services {

struct endpoints {
    std::string knowledge_url;  // knowledge-tracing service: scheme and host, no trailing slash
    std::string questions_url;  // question-generation service: scheme and host, no trailing slash
    std::string ca_file;        // PEM bundle used as the trust store; empty means the system store
};

}  // namespace quorvix::services

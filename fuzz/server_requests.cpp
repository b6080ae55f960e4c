// Requests through quorvix-server's routes on a SQLite store, handed over as the HTTPS layer hands them: whatever
// the method, path, authorisation and body, the answer is one of the statuses the server documents (never a 500),
// and every JSON answer is one JSON value. The input is lines: the method, the target, the Authorization header
// ("T" stands for a valid access token of an account the target made), then the body.

#include "api/server.hpp"
#include "base/bounded_json.hpp"
#include "check.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

namespace {

using namespace quorvix::server;

http_response answer(server& target, http_request request) {
    std::promise<http_response> done;
    auto answered = done.get_future();
    target.handle(std::move(request), [&done](http_response response) { done.set_value(std::move(response)); });
    return answered.get();
}

http_response post(server& target, const char* path, std::string body) {
    return answer(
        target, {.method = "POST", .target = path, .authorization = {}, .body = std::move(body), .peer = "192.0.2.1"});
}

struct fixture {
    std::filesystem::path dir;
    std::unique_ptr<server> target;
    std::string token;
};

// The server stays up until the process ends, its threads with it: joining them after OpenSSL's own clean-up at exit
// would leave their per-thread state behind for the leak checker. Only its directory is removed.
fixture& the_fixture() {
    static fixture& made = *new fixture;
    static const bool ready = [] {
        std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm/quorvix-fuzz-XXXXXX" : "/tmp/quorvix-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(dir.data()) != nullptr);
        made.dir = dir;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made.dir, ignored);
        });
        server_options options;
        options.data_dir = dir;
        options.seed = 1;
        options.clock = [] { return std::int64_t{1797436800}; };
        options.cost = {.log_n = 1, .r = 1, .p = 1};
        options.logins = {.per_user = 0, .per_address = 0, .window_seconds = 300, .delay = {}};
        options.registrations = {.per_address = 0, .window_seconds = 3600};
        auto created = server::create(std::move(options));
        FUZZ_CHECK(created.has_value());
        made.target = std::move(*created);
        const auto registered = post(*made.target, "/accounts/register",
                                     R"({"first_name":"F","last_name":"L","username":"fuzz","password":"password"})");
        FUZZ_CHECK(registered.status == 201);
        const auto login = post(*made.target, "/accounts/login", R"({"username":"fuzz","password":"password"})");
        FUZZ_CHECK(login.status == 200);
        const auto exchanged = post(*made.target, "/accounts/validate", R"({"token":")" + login.body + R"("})");
        FUZZ_CHECK(exchanged.status == 200);
        made.token = quorvix::base::read_json(exchanged.body)->at("jwt_token").get<std::string>();
        return true;
    }();
    FUZZ_CHECK(ready);
    return made;
}

std::string next_line(std::string_view& rest) {
    const auto end = rest.find('\n');
    std::string line(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return line;
}

constexpr std::array<int, 8> documented = {200, 201, 400, 401, 403, 404, 409, 429};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& state = the_fixture();
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    http_request request;
    request.method = next_line(rest);
    request.target = next_line(rest);
    request.authorization = next_line(rest);
    if (request.authorization == "T") request.authorization = "Bearer " + state.token;
    request.body = std::string(rest);
    request.peer = "192.0.2.1";

    const auto response = answer(*state.target, std::move(request));
    FUZZ_CHECK(std::find(documented.begin(), documented.end(), response.status) != documented.end());
    if (response.content_type == "application/json") FUZZ_CHECK(quorvix::base::read_json(response.body).has_value());
    return 0;
}

#pragma once
// The handlers of the route table (routes.cpp), by resource: accounts.cpp, skills.cpp and questions.cpp. Each
// answers through `respond` exactly once, on the thread its route's lane gives it.

#include "api/routes.hpp"

#include <string>

namespace quorvix::server {

// Accounts. Registration checks the account on a general thread and hashes on the registration thread; a login
// runs on a hashing thread.
void register_account(service& svc, const api_request& req, const responder& respond);
void login(service& svc, const api_request& req, const responder& respond);
http_response validate(service& svc, const api_request& req);
http_response fetch_account(service& svc, const api_request& req);
// Hashes `password` and stores the account: 201, 409 when the name is taken, 500 on failure.
http_response create_account(service& svc, new_user account, const std::string& password);

// A student's skills.
http_response list_progressions(service& svc, const api_request& req);
http_response list_logged_skills(service& svc, const api_request& req);
http_response skill_history(service& svc, const api_request& req);
http_response record_performance(service& svc, const api_request& req);
http_response log_skill(service& svc, const api_request& req);

// Questions.
http_response modules(service& svc, const api_request& req);
http_response generate_plain(service& svc, const api_request& req);
http_response generate_word(service& svc, const api_request& req);

http_response not_found(service& svc, const api_request& req);

// A skill or topic name from a path parameter; the error is the client-facing detail.
[[nodiscard]] result<std::string> name_from_parameter(const path_parameter& parameter, std::string_view what);

}  // namespace quorvix::server

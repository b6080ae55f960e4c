#pragma once
// The program's command table as the page reaches it, for tests: JSON in, the reply out. Async commands run on
// threads of their own, as on the worker pool, and `call` waits for the reply.

#include "bridge/dispatcher.hpp"
#include "services/endpoints.hpp"
#include "support/certificates.hpp"
#include "support/fake_service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace quorvix::test {

class command_caller {
  public:
    // `background` receives the jobs the table starts after a command (see app::command_table); none: no such jobs.
    explicit command_caller(const services::endpoints& services, bridge::executor background = nullptr);

    // Sends one message; the future holds its reply once the command has ended.
    [[nodiscard]] std::future<bridge::reply> start(const std::string& name, bridge::json args) const;

    // Sends one message and waits for its reply.
    [[nodiscard]] bridge::reply call(const std::string& name, bridge::json args) const {
        return start(name, std::move(args)).get();
    }

  private:
    bridge::dispatcher m_dispatcher;
};

// A signed-in user's data directory and the command table against one fake service. The stored access token stays
// valid (it expires in 2100), so no token exchange mixes into what the service records.
class signed_in_commands : public ::testing::Test {
  protected:
    certificates m_certs;
    fake_service m_service{m_certs};
    temp_dir m_dir;
    services::endpoints m_endpoints{m_service.base_url(), m_service.base_url(), m_certs.ca_file};
    command_caller m_commands{m_endpoints};
    const std::string m_jwt = make_jwt(4102444800);

    void SetUp() override { write_file(m_dir.path() / "jwt.txt", m_jwt); }
};

}  // namespace quorvix::test

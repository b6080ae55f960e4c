#pragma once
// The program's command table as the page reaches it, for tests: JSON in, the reply out. Async commands run on
// threads of their own, as on the worker pool, and `call` waits for the reply.

#include "bridge/dispatcher.hpp"
#include "services/endpoints.hpp"

#include <string>

namespace quorvix::test {

class command_caller {
  public:
    explicit command_caller(const services::endpoints& services);

    // Sends one message and waits for its reply.
    [[nodiscard]] bridge::reply call(const std::string& name, bridge::json args) const;

    [[nodiscard]] const bridge::dispatcher& dispatcher() const { return m_dispatcher; }

  private:
    bridge::dispatcher m_dispatcher;
};

}  // namespace quorvix::test

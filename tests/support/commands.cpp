/*
 * Feeds messages to a dispatcher built over the program's command table and hands each reply back
 * through a future. Jobs the dispatcher passes to its executor each get a detached thread, which
 * nothing joins.
 */
#include "support/commands.hpp"

#include "app/commands.hpp"

#include <future>
#include <memory>
#include <thread>

namespace quorvix::test {

command_caller::command_caller(const services::endpoints& services, bridge::executor background)
    : m_dispatcher(app::command_table(services, std::move(background)),
                   [](std::move_only_function<void()> job) { std::thread(std::move(job)).detach(); }) {}

std::future<bridge::reply> command_caller::start(const std::string& name, bridge::json args) const {
    // Shared with the reply callback, so the promise outlives this function when the reply comes
    // later. It can be set only once.
    auto settled = std::make_shared<std::promise<bridge::reply>>();
    auto answer = settled->get_future();
    m_dispatcher.dispatch(name, std::move(args), [settled](bridge::reply r) { settled->set_value(std::move(r)); });
    return answer;
}

}  // namespace quorvix::test

#include "support/commands.hpp"

#include "app/commands.hpp"

#include <future>
#include <thread>

namespace quorvix::test {

command_caller::command_caller(const services::endpoints& services)
    : m_dispatcher(app::command_table(services),
                   [](std::move_only_function<void()> job) { std::thread(std::move(job)).detach(); }) {}

bridge::reply command_caller::call(const std::string& name, bridge::json args) const {
    std::promise<bridge::reply> settled;
    auto answer = settled.get_future();
    m_dispatcher.dispatch(name, std::move(args), [&settled](bridge::reply r) { settled.set_value(std::move(r)); });
    return answer.get();
}

}  // namespace quorvix::test

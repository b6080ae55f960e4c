#pragma once
// The question mode, the one user setting: "conf.json" in the application data directory holds {"ai": bool}.
// read_question_type and toggle_question_type are commands of their own and are also read by the question commands.

#include <expected>
#include <string>

namespace quorvix::settings {

// The mode (true: AI-generated questions). Creates the file with false when it is absent. Fails with "Failed to
// create conf.json: ", "Failed to read conf.json: " or "Failed to parse conf.json: " and the reason. Any thread.
[[nodiscard]] std::expected<bool, std::string> read_question_type(const std::string& app_data_dir);

// Flips the mode (absent counts as false, so the first toggle writes true). Fails with "Failed to read conf.json: ",
// "Failed to parse conf.json: " or "Failed to write conf.json: " and the reason, leaving the file as it was.
[[nodiscard]] std::expected<void, std::string> toggle_question_type(const std::string& app_data_dir);

}  // namespace quorvix::settings

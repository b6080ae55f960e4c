/*
 * Keeps one boolean in conf.json and turns each failure into a message whose prefix names the step
 * that failed. Both public functions first check whether the path exists: a read creates the
 * default when it does not, while a toggle goes straight to writing true. Existing files go
 * through read_existing, which keeps read errors apart from parse errors.
 */
#include "settings/question_type.hpp"

#include "base/files.hpp"
#include "structs/conf.hpp"
#include "structs/json_reader.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace quorvix::settings {

namespace {

std::string conf_path(const std::string& dir) { return (std::filesystem::path(dir) / "conf.json").string(); }

// Any stat failure counts as absent, and the write that follows then reports the reason. A
// directory or FIFO counts as present, so it reaches read_existing and is not replaced.
bool present(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::string written_form(bool ai) { return structs::Conf{ai}.written_form(); }

std::expected<bool, std::string> parse_conf(const std::string& text) {
    auto doc = structs::parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    auto conf = structs::Conf::from_json(*doc);
    if (!conf) return std::unexpected(conf.error());
    return conf->ai;
}

std::expected<bool, std::string> read_existing(const std::string& path) {
    auto text = base::read_text_file(path).content;
    if (!text) return std::unexpected("Failed to read conf.json: " + text.error());
    auto ai = parse_conf(*text);
    if (!ai) return std::unexpected("Failed to parse conf.json: " + ai.error());
    return *ai;
}

}  // namespace

std::expected<bool, std::string> read_question_type(const std::string& app_data_dir) {
    auto path = conf_path(app_data_dir);
    if (!present(path)) {
        // Never over a file that a concurrent toggle has just written: its value is the one to report.
        auto written = base::replace_file(path, written_form(false), 0644, false);
        if (written) return false;
        // Losing the race to create the file is no error: control falls through and reads what the
        // other writer left.
        if (written.error().at != base::write_failure::stage::exists) {
            return std::unexpected("Failed to create conf.json: " + written.error().message);
        }
    }
    return read_existing(path);
}

std::expected<void, std::string> toggle_question_type(const std::string& app_data_dir) {
    auto path = conf_path(app_data_dir);
    bool next = true;
    if (present(path)) {
        auto ai = read_existing(path);
        // Returns before anything is written, so a file that cannot be understood keeps its bytes.
        if (!ai) return std::unexpected(ai.error());
        next = !*ai;
    }
    if (auto written = base::replace_file(path, written_form(next), 0644); !written) {
        return std::unexpected("Failed to write conf.json: " + written.error().message);
    }
    return {};
}

}  // namespace quorvix::settings

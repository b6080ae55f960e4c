#include "settings/question_type.hpp"

#include "settings/file_io.hpp"
#include "structs/json_reader.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace quorvix::settings {

namespace {

std::string conf_path(const std::string& dir) {
    return (std::filesystem::path(dir) / "conf.json").string();
}

// The only layout ever written: 16 bytes for true, 17 for false, no trailing line feed.
std::string written_form(bool ai) {
    return ai ? "{\n  \"ai\": true\n}" : "{\n  \"ai\": false\n}";
}

bool present(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An object with a boolean "ai" (other members ignored) or an array holding exactly one boolean.
std::expected<bool, std::string> parse_conf(const std::string& text) {
    auto doc = structs::parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    if (doc->is_array()) {
        if (doc->size() != 1) return std::unexpected("invalid length " + std::to_string(doc->size()) + ", expected 1 element");
        if (!(*doc)[0].is_boolean()) return std::unexpected(std::string("invalid type for field `ai`, expected a boolean"));
        return (*doc)[0].get<bool>();
    }
    if (!doc->is_object()) return std::unexpected(std::string("invalid type, expected an object with field `ai`"));
    return structs::bool_member(*doc, "ai");
}

std::expected<bool, std::string> read_existing(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) return std::unexpected("Failed to read conf.json: " + text.error());
    auto ai = parse_conf(*text);
    if (!ai) return std::unexpected("Failed to parse conf.json: " + ai.error());
    return *ai;
}

}  // namespace

std::expected<bool, std::string> read_question_type(const std::string& app_data_dir) {
    auto path = conf_path(app_data_dir);
    if (!present(path)) {
        if (auto written = write_file_atomically(path, written_form(false), 0644); !written) {
            return std::unexpected("Failed to create conf.json: " + written.error());
        }
        return false;
    }
    return read_existing(path);
}

std::expected<void, std::string> toggle_question_type(const std::string& app_data_dir) {
    auto path = conf_path(app_data_dir);
    bool next = true;
    if (present(path)) {
        auto ai = read_existing(path);
        if (!ai) return std::unexpected(ai.error());
        next = !*ai;
    }
    if (auto written = write_file_atomically(path, written_form(next), 0644); !written) {
        return std::unexpected("Failed to write conf.json: " + written.error());
    }
    return {};
}

}  // namespace quorvix::settings

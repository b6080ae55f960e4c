// Any bytes in "conf.json": reading the question mode ends with the mode or a "Failed to …" error, and a file that
// reads as a mode toggles to the other mode in the one layout ever written.

#include "check.hpp"
#include "settings/question_type.hpp"
#include "structs/conf.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace {

// One directory for the whole run, removed at exit.
struct scratch_dir {
    std::string path;
    scratch_dir() {
        path = (std::filesystem::temp_directory_path() / "quorvix-fuzz-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(path.data()) != nullptr);
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& data_dir() {
    static const scratch_dir dir;
    return dir.path;
}

std::string conf_file() { return data_dir() + "/conf.json"; }

std::string content() {
    std::ifstream in(conf_file(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(conf_file(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }
    auto mode = quorvix::settings::read_question_type(data_dir());
    if (!mode) {
        FUZZ_CHECK(mode.error().starts_with("Failed to "));
        // A file that cannot be read is left as it was by a toggle.
        auto toggled = quorvix::settings::toggle_question_type(data_dir());
        FUZZ_CHECK(!toggled.has_value());
        FUZZ_CHECK(content() == std::string(reinterpret_cast<const char*>(data), size));
        return 0;
    }
    FUZZ_CHECK(quorvix::settings::toggle_question_type(data_dir()).has_value());
    FUZZ_CHECK(content() == quorvix::structs::Conf{!*mode}.written_form());
    auto again = quorvix::settings::read_question_type(data_dir());
    FUZZ_CHECK(again.has_value() && *again == !*mode);
    return 0;
}

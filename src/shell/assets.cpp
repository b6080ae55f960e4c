/*
 * Finds embedded files by request path and unpacks their Brotli data. A request goes through
 * lookup to get a table entry, then through load_cached, which calls load the first time and
 * afterwards returns a view of the stored bytes. The cache is shared by all callers under one
 * mutex and is never emptied, so its views last until static objects are destroyed at exit.
 */
#include "shell/assets.hpp"

#include "base/encoding.hpp"

#include <brotli/decode.h>

#include <mutex>
#include <unordered_map>

namespace quorvix::shell {

namespace {

// Table paths start with a slash and candidates do not, so "index.html" matches "/index.html". The
// size test comes first and guarantees that front() has a character to look at.
const asset_entry* find(std::span<const asset_entry> table, std::string_view candidate) {
    for (const auto& entry : table) {
        if (entry.path.size() == candidate.size() + 1 && entry.path.front() == '/' &&
            entry.path.substr(1) == candidate) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

std::expected<const asset_entry*, std::string> lookup(std::span<const asset_entry> table,
                                                      std::string_view request_path) {
    std::string_view trimmed = request_path;
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    // A "%" not followed by two hexadecimal digits stays as it is.
    std::string path = *base::percent_decode(trimmed, base::malformed_escape::keep);
    if (path.empty()) {
        if (const auto* entry = find(table, "index.html")) return entry;
    } else {
        std::string_view key = path;
        if (key.front() == '/') key.remove_prefix(1);
        std::string name(key);
        // For "/about/" this tries /about, /about.html, /about/index.html and finally /index.html.
        // Because of that last candidate, an unknown path gets the start page, and lookup fails
        // only when the table has no index.html.
        for (const std::string& candidate : {name, name + ".html", name + "/index.html", std::string("index.html")}) {
            if (const auto* entry = find(table, candidate)) return entry;
        }
    }
    return std::unexpected("asset not found: " + path);
}

std::expected<asset, std::string> load(const asset_entry& entry) {
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::unexpected(std::string("cannot create the Brotli decoder"));
    asset out{{}, entry.content_type};
    const auto* next_in = entry.data;
    std::size_t available_in = entry.size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // All the input is supplied at once, so a request for more input means the data is cut short;
    // it ends the loop and is reported as corrupt.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        unsigned char buffer[65536];
        auto* next_out = buffer;
        std::size_t available_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out holds the unused part of the buffer, so only the bytes produced in this
        // pass are appended.
        out.bytes.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::unexpected("corrupt embedded asset: " + std::string(entry.path));
    }
    return out;
}

std::expected<std::string_view, std::string> load_cached(const asset_entry& entry) {
    // The compressed bytes are static data, so their address names the asset. Nodes of an unordered_map never move,
    // so a view handed out stays valid while later assets are added.
    static std::mutex mutex;
    static std::unordered_map<const unsigned char*, std::string> decoded;
    // Held during decoding too, so two first requests for one asset do not both unpack it. A
    // failure is not stored, and the next call tries again.
    std::lock_guard lock(mutex);
    if (auto it = decoded.find(entry.data); it != decoded.end()) return it->second;
    auto loaded = load(entry);
    if (!loaded) return std::unexpected(loaded.error());
    return decoded.emplace(entry.data, std::move(loaded->bytes)).first->second;
}

// The comparison is case-sensitive, so "A.PNG" gets the general binary type at the end.
std::string_view content_type_for(std::string_view file_name) {
    auto ends = [&](std::string_view ext) { return file_name.ends_with(ext); };
    if (ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".json")) return "application/json";
    if (ends(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

}  // namespace quorvix::shell

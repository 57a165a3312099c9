// Build tool: turns the front end's build output into the C++ source of the
// embedded asset table (one brotli stream per file, sorted by path) with the
// CSP hash list of its scripts.
//
//   velmor-embed-assets <build-output-folder> <generated.cpp>
//
// The output is only rewritten when its text changes, so an unchanged front
// end does not recompile the table.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

struct InputFile {
    std::string path;  // "/" + path relative to the folder, with "/" separators
    std::string bytes;
};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<InputFile> collect(const fs::path& root) {
    std::vector<InputFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            std::string path = "/";
            path += fs::relative(entry.path(), root).generic_string();
            files.push_back({std::move(path), read_file(entry.path())});
        }
    }
    std::sort(files.begin(), files.end(), [](const InputFile& a, const InputFile& b) { return a.path < b.path; });
    return files;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string brotli_compress(std::string_view bytes, bool is_text) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t out_size = out.size();
    const bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                                          is_text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (!ok) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

// "'sha256-" + base64(SHA-256(bytes)) + "'": 53 characters.
std::string csp_hash(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    std::string hash = "'sha256-";
    hash.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
    hash += '\'';
    return hash;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The hashes of the <script> elements without a src attribute, in page order.
std::vector<std::string> inline_script_hashes(std::string_view html) {
    std::vector<std::string> hashes;
    const std::string folded = lower(html);
    std::size_t at = 0;
    while ((at = folded.find("<script", at)) != std::string::npos) {
        const std::size_t tag_end = folded.find('>', at);
        if (tag_end == std::string::npos) {
            break;
        }
        const std::string_view tag = std::string_view(folded).substr(at, tag_end - at);
        const std::size_t close = folded.find("</script", tag_end);
        if (close == std::string::npos) {
            break;
        }
        const bool external = tag.find(" src=") != std::string_view::npos || tag.find("\nsrc=") != std::string_view::npos;
        if (!external) {
            hashes.push_back(csp_hash(html.substr(tag_end + 1, close - tag_end - 1)));
        }
        at = close;
    }
    return hashes;
}

std::string cpp_string_literal(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void write_bytes(std::ostream& out, std::string_view bytes) {
    std::size_t column = 0;
    for (const unsigned char c : bytes) {
        const std::string number = std::to_string(static_cast<unsigned>(c));
        out << number << ',';
        column += number.size() + 1;
        if (column > 100) {
            out << '\n';
            column = 0;
        }
    }
}

std::string generate(const std::vector<InputFile>& files) {
    std::ostringstream out;
    out << "// Generated by velmor-embed-assets from the front end's build output. Do not edit.\n"
           "#include \"assets/asset_table.hpp\"\n\nnamespace {\n\n";
    std::vector<std::string> script_hashes;
    std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const InputFile& file = files[i];
        const bool is_text = !ends_with(file.path, ".png") && !ends_with(file.path, ".woff2");
        out << "constexpr std::uint8_t kData" << i << "[] = {\n";
        write_bytes(out, brotli_compress(file.bytes, is_text));
        out << "\n};\n";
        if (ends_with(file.path, ".js")) {
            script_hashes.push_back(csp_hash(file.bytes));
        }
        if (ends_with(file.path, ".html")) {
            page_hashes.emplace_back(file.path, inline_script_hashes(file.bytes));
        }
    }
    out << "\nconstexpr velmor::assets::EmbeddedAsset kAssets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {" << cpp_string_literal(files[i].path) << ", kData" << i << ", " << files[i].bytes.size() << "},\n";
    }
    out << "};\n\n// One entry per script file, in the order the files were met.\n"
           "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& hash : script_hashes) {
        out << "    " << cpp_string_literal(hash) << ",\n";
    }
    out << "};\n\n";
    for (std::size_t i = 0; i < page_hashes.size(); ++i) {
        out << "constexpr std::string_view kPage" << i << "Hashes[] = {";
        for (const std::string& hash : page_hashes[i].second) {
            out << cpp_string_literal(hash) << ", ";
        }
        out << "};\n";
    }
    out << "constexpr velmor::assets::PageScriptHashes kPageHashes[] = {\n";
    for (std::size_t i = 0; i < page_hashes.size(); ++i) {
        out << "    {" << cpp_string_literal(page_hashes[i].first) << ", std::span<const std::string_view>(kPage" << i
            << "Hashes, " << page_hashes[i].second.size() << ")},\n";
    }
    out << "};\n\n}  // namespace\n\n"
           "const velmor::assets::AssetTable& velmor::assets::embedded_asset_table() {\n"
           "    static const AssetTable table{kAssets, std::span<const std::string_view>(kScriptHashes, "
        << script_hashes.size() << "), kPageHashes};\n    return table;\n}\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: velmor-embed-assets <build-output-folder> <generated.cpp>\n";
        return 2;
    }
    try {
        const std::vector<InputFile> files = collect(argv[1]);
        const bool has_index = std::any_of(files.begin(), files.end(), [](const InputFile& f) { return f.path == "/index.html"; });
        if (!has_index) {
            std::cerr << "velmor-embed-assets: " << argv[1] << " has no index.html\n";
            return 1;
        }
        const std::string text = generate(files);
        std::error_code ignored;
        if (fs::exists(argv[2], ignored) && read_file(argv[2]) == text) {
            return 0;
        }
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::cerr << "velmor-embed-assets: cannot write " << argv[2] << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "velmor-embed-assets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

#include "platform_test.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace e2e {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_program(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

void PlatformTest::SetUp() {
    const char* ca = std::getenv("KOLVA_TEST_CA_DIR");
    if (!ca) GTEST_SKIP() << "run through tests/e2e/in-platform-namespace.sh";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display";
    platform_.emplace(fake::FakePlatform::Options{
        .port = 443, .cert_file = std::string(ca) + "/server.pem", .key_file = std::string(ca) + "/server.key"});
}

void PlatformTest::TearDown() {
    if (HasFailure() && shell_) std::cerr << "shell stderr:\n" << shell_->stderr_text();
    shell_.reset();
}

nlohmann::json PlatformTest::wait_for_report(const fake::FakePlatform& server, const std::string& name) {
    auto seen = server.wait_for_request("/report/" + name, kWait);
    if (!seen) {
        ADD_FAILURE() << "no report " << name;
        return nlohmann::json();
    }
    return nlohmann::json::parse(seen->body, nullptr, false);
}

}  // namespace e2e

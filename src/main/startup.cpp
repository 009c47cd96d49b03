#include "startup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "common/start_address.hpp"
#include "dispatch.hpp"
#include "fw/app.hpp"
#include "fw/handles.hpp"
#include "fw/text.hpp"
#include "kolva/config.hpp"
#include "kolva_signin/url.hpp"
#include "setup.hpp"
#include "signin/shell.hpp"

namespace kolva {

namespace {

constexpr char kPersianTitle[] = "عکس\u200cسنجی";
constexpr char kEnglishTitle[] = "Photogrammetry (order)";

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    _exit(101);
}

// The process ignores SIGPIPE and has descriptors 0 to 2 open.
void prepare_process() {
    signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        fw::Fd opened(open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
        if (opened.get() == fd)
            opened.release();  // it took the free number itself
        else if (opened)
            dup2(opened.get(), fd);
    }
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !fw::valid_utf8(value)) return std::nullopt;
    return std::string(fw::trim_space(value));
}

std::string choose_app_title() {
    std::optional<std::string> locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env_text(name);
        if (value && !value->empty()) {
            locale = value;
            break;
        }
    }
    if (!locale || *locale == "C" || *locale == "POSIX" || locale->starts_with("C.")) return kEnglishTitle;
    std::string chosen = *locale;
    if (auto language = env_text("LANGUAGE"); language && !language->empty()) {
        std::string_view rest = *language;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            std::string piece(fw::trim_space(rest.substr(0, colon)));
            if (!piece.empty()) {
                chosen = piece;
                break;
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    return signin::is_persian_locale(chosen) ? kPersianTitle : kEnglishTitle;
}

std::string effective_start_address(const std::vector<std::string>& args) {
    std::string builtin(config::kBuiltinStartAddress);
    if (args.size() < 2) return builtin;
    auto arg = fw::parse_url(args[1]);
    if (!arg || !on_builtin_start_host(*arg)) return builtin;
    return args[1];
}

void run_shell(int argc, char** argv) {
    prepare_process();
    fw::AppContext context = config::run_on_config_thread(config::asset_table());

    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        if (!g_utf8_validate(argv[i], -1, nullptr)) fatal("command-line argument is not valid UTF-8");
        args.emplace_back(argv[i]);
    }
    if (auto status = signin::signin_cli_mode(args)) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(*status);
    }

    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"})
        if (!std::getenv(name) && setenv(name, "1", 0) != 0) fatal(std::string("cannot set ") + name);

    SetupCapture capture{choose_app_title(), effective_start_address(args)};
    args.clear();
    args.shrink_to_fit();

    std::optional<fw::Builder> builder;
    try {
        builder.emplace();
    } catch (const std::exception& e) {
        fatal(e.what());
    }
    builder->invoke_handler(dispatch_command);
    builder->setup([capture = std::move(capture)](fw::App app) { return setup_shell(capture, app); });
    auto status = builder->run(std::move(context));
    std::fflush(stdout);
    std::fflush(stderr);
    if (!status) {
        if (status.error().kind == fw::Builder::Error::Kind::Gtk) fatal("Failed to initialize gtk backend!: " + status.error().text);
        fatal("error while running kolva desktop shell: " + status.error().text);
    }
    _exit(*status);
}

}  // namespace kolva

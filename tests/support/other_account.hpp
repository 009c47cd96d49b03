// Another account at work beside the shell, for tests of folders that someone
// else can change: a shell script run as "nobody". Only root can start it;
// such tests skip otherwise. Header only, for unit, shell and end-to-end tests.
#pragma once

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kolva::testing {

// Whether this process may act as another account.
inline bool can_be_another_account() { return geteuid() == 0 && getpwnam("nobody") != nullptr; }

// Runs `script` with /bin/sh as "nobody" (PATH /usr/bin:/bin, no groups, at
// most 10 s); whether it exited 0.
inline bool as_nobody(const std::string& script) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return false;
    std::vector<std::string> args = {"timeout",
                                     "10",
                                     "setpriv",
                                     "--reuid=" + std::to_string(nobody->pw_uid),
                                     "--regid=" + std::to_string(nobody->pw_gid),
                                     "--clear-groups",
                                     "/bin/sh",
                                     "-c",
                                     script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    char* env[] = {path.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/usr/bin/timeout", &files, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kolva::testing

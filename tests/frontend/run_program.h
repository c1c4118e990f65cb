// Runs a program through the shell with its standard streams captured, for
// tests that check what the real kelo86 binary prints and returns.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct ProgramResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_whole_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// command is shell text run in folder dir (with DISPLAY removed unless
// keep_display), stdin from /dev/null.
inline ProgramResult run_program(const std::string& command, const std::filesystem::path& dir,
                                 bool keep_display = false) {
    namespace fs = std::filesystem;
    fs::path out = fs::temp_directory_path() / ("kelo_out_" + std::to_string(getpid()));
    fs::path err = fs::temp_directory_path() / ("kelo_err_" + std::to_string(getpid()));
    // Never the user's own kelo.conf: a folder that does not exist.
    std::string shell = "cd '" + dir.string() + "' && XDG_CONFIG_HOME=/nonexistent/kelo-tests " +
                        (keep_display ? "" : "env -u DISPLAY ") + command + " </dev/null >'" + out.string() +
                        "' 2>'" + err.string() + "'";
    int raw = std::system(shell.c_str());
    ProgramResult r;
    r.status = (raw != -1 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    r.out = read_whole_file(out);
    r.err = read_whole_file(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

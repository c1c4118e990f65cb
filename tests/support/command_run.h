// Runs a program through the shell in a test's folder and collects what it
// printed, for the tests that drive kelo-run as a script would.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct CommandRun {
    int status = -1;  // the exit status; -1 when it did not exit
    std::string out;  // standard output
    std::string err;  // standard error
};

// s in single quotes for the shell, with its own quotes kept.
inline std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the shell command line `command` with `dir` as its current folder; its
// standard error goes through err_file, which stays for the test to look at.
inline CommandRun run_command_in(const std::filesystem::path& dir, const std::string& command,
                                 const std::filesystem::path& err_file) {
    const std::string line =
        "cd " + shell_quote(dir.string()) + " && " + command + " 2>" + shell_quote(err_file.string());
    CommandRun r;
    std::FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(err_file, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
}

/*
 * Gives a test a throwaway data folder and a local web server whose answers can change while it
 * runs. LocalServer keeps its routes in a map and rewrites a JSON file on each change; the Python
 * child is given that file and a log, which Requests reads back. The port is known only once the
 * child has printed it, so create the server first and hand its base to DataHome::SetServer. The
 * destructors stop the child and delete the data folder.
 */
#pragma once
// The web service of the update and bank download tests: fixtures/update_server.py on
// 127.0.0.1 (a free port), started and stopped by the test; and the data home the shells'
// paths find through XDG_DATA_HOME.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <map>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace updatetest {

inline const std::string kServerScript = UPDATE_SERVER_SCRIPT;
// The system's interpreter: it starts at once (a version manager's shim may take seconds).
inline const char* const kPython = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the old content. The unnamed stream is closed at the end of the statement, so the bytes
// are handed over before the function returns.
inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bare names in sorted order; a missing folder gives an empty set, just like an empty one.
inline std::set<std::string> Listing(const std::string& folder)
{
    std::set<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// Waits for the program to end. -1 stands both for a failed start and for an end by a signal. args
// must hold at least the program's name.
inline int RunProgram(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string JsonText(const std::string& s)
{
    std::string out = "\"";
    // Unsigned, because a negative char would pass the c < 0x20 test and print as ffffffc3 instead
    // of 00c3.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A temporary data home: XDG_DATA_HOME points at it, the data folder is <home>/Velmora/Aurelith.
class DataHome {
public:
    DataHome()
    {
        char tmpl[] = "/tmp/updateXXXXXX";
        path = mkdtemp(tmpl);
        setenv("XDG_DATA_HOME", path.c_str(), 1);
        mkdir((path + "/Velmora").c_str(), 0755);
        data = path + "/Velmora/Aurelith";
        mkdir(data.c_str(), 0755);
        patches = data + "/Patches";
        mkdir(patches.c_str(), 0755);
    }
    ~DataHome()
    {
        // FTW_DEPTH visits a folder's content before the folder, which remove() needs empty;
        // FTW_PHYS removes links themselves instead of following them.
        nftw(
            path.c_str(), [](const char* f, const struct stat*, int, struct FTW*) { return remove(f); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    // The whole ini file is replaced, so other settings in it are lost.
    void SetServer(const std::string& server) { WriteAll(data + "/Aurelith.ini", "UpdateServer = " + server + "\n"); }
    std::string path, data, patches;
};

// The test's web service: routes by request target, logs every request.
class LocalServer {
public:
    explicit LocalServer(const std::string& folder, bool https = false) : m_folder(folder)
    {
        m_routes = folder + "/routes.json";
        m_log = folder + "/requests.log";
        // The routes file has to exist, if only as "{}", before the child is started with its
        // path.
        WriteRoutes();
        std::vector<std::string> args = {kPython, kServerScript, m_routes, m_log};
        // RunProgram waits for openssl, so the self-signed certificate and key are written before
        // the server gets their paths.
        if (https) {
            const std::string cert = folder + "/cert.pem", key = folder + "/key.pem";
            RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                 "-keyout", key, "-out", cert});
            args.push_back(cert);
            args.push_back(key);
        }
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, kPython, &fa, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent's copy of the write end must go before the read: with it open, a child that
        // dies without printing would never cause an end of file, and the loop would hang.
        close(fds[1]);
        std::string line;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        // With no line read, atoi gives port 0.
        port = std::atoi(line.c_str());
        base = std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
    }
    ~LocalServer()
    {
        // The guard matters: kill with -1 would signal every process the user may signal.
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // fields: the JSON members of the answer, e.g. "\"status\": 404".
    void Route(const std::string& target, const std::string& fields)
    {
        // A second call for the same target replaces its answer. fields goes in as it is, so it
        // must already be valid JSON members.
        m_map[target] = "{" + fields + "}";
        WriteRoutes();
    }
    void Text(const std::string& target, const std::string& body, int status = 200)
    {
        Route(target, "\"status\": " + std::to_string(status) + ", \"body\": " + JsonText(body));
    }
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> out;
        std::ifstream in(m_log);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    int port = 0;
    std::string base;

private:
    // Writes the whole map to a side file and renames it over the old one, so a reader sees either
    // the old routes or the new, not half a file.
    void WriteRoutes()
    {
        std::string json = "{";
        for (const auto& r : m_map) json += (json.size() > 1 ? ",\n" : "") + JsonText(r.first) + ": " + r.second;
        WriteAll(m_routes + ".tmp", json + "}");
        std::rename((m_routes + ".tmp").c_str(), m_routes.c_str());
    }
    std::string m_folder, m_routes, m_log;
    std::map<std::string, std::string> m_map;
    pid_t m_pid = -1;
};

}   // namespace updatetest

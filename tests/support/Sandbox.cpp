/*
 * Test helpers that drive the built tool against a temporary root and read back what it did.
 * snapshotTree turns a folder into a map from relative path to contents, and Result::log pulls the
 * tool's log messages out of its standard error. layOutSample, startUninstall and run start the
 * sample script or the tool. run puts any wrapper program first and adds --root, then runTool
 * forks, points standard input at /dev/null and both output streams at files in a scratch folder,
 * waits, and reads the files back before deleting the folder.
 */
#include "Sandbox.h"

#include <fcntl.h>

#include <regex>

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TreeSnapshot snapshotTree(const std::string& folder, const std::set<std::string>& skip)
{
    TreeSnapshot entries;
    std::error_code error;
    // Errors go into `error` and end the walk instead of throwing, so a folder that can't be read
    // yields a partial or empty snapshot.
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // Keeps the leading slash: with folder "/tmp/s", the entry "/tmp/s/dev" is keyed "/dev",
        // which is the form `skip` must use.
        const std::string path = it->path().string().substr(folder.size());
        if (skip.count(path)) {
            continue;
        }
        // Tested before is_directory, which follows links, so a link to a folder is recorded as a
        // link.
        if (it->is_symlink()) {
            entries[path] = "-> " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entries[path] = "<folder>";
        } else {
            std::string content = slurp(it->path());
            for (size_t at; (at = content.find(folder)) != std::string::npos;) {
                content.replace(at, folder.size(), "<root>");
            }
            entries[path] = content;
        }
    }
    return entries;
}

std::vector<std::string> Sandbox::Result::log() const
{
    // Built once; only lines from qvuninstall with the timestamp and bracketed-id prefix match,
    // and group 1 is the rest of the line.
    static const std::regex prefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} qvuninstall\[\d+:\d+\] (.*)$)");
    std::vector<std::string> messages;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, prefix)) {
            messages.push_back(match[1]);
        }
    }
    return messages;
}

bool Sandbox::layOutSample(const std::string& version) const
{
    std::string command = "bash '" QV_SOURCE_DIR "/scripts/make-sample.sh' '" + root_ + "' '" + version + "'";
    return std::system(command.c_str()) == 0;
}

pid_t Sandbox::startUninstall() const
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(QV_TOOL_PATH, QV_TOOL_PATH, "--root", root_.c_str(), "/uninstall", (char*)nullptr);
        // If execl fails, the child leaves at once with 127 instead of carrying on as a copy of
        // the test process.
        _exit(127);
    }
    return pid;
}

Sandbox::Result Sandbox::run(const std::vector<std::string>& args, const std::vector<std::string>& prefix) const
{
    std::vector<std::string> argv = prefix;
    argv.push_back(QV_TOOL_PATH);
    argv.push_back("--root");
    argv.push_back(root_);
    argv.insert(argv.end(), args.begin(), args.end());
    return runTool(argv);
}

// Output goes to files, not pipes, so a chatty run can't stall on us.
Sandbox::Result Sandbox::runTool(const std::vector<std::string>& argv)
{
    char pattern[] = "/tmp/qvrun.XXXXXX";
    std::string scratch = mkdtemp(pattern);
    std::string outPath = scratch + "/out", errPath = scratch + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result result;
    // A run ended by a signal reads as status -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = slurp(outPath);
    result.err = slurp(errPath);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return result;
}

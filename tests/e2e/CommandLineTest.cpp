// The command line of the built tool: usage, version, refusal and the scan.
#include "Sandbox.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

namespace {

// The classic text, byte for byte, then a paragraph for the options added since.
const std::string kUsage =
    "Usage:\tqvuninstall /version\tPrint the version\n"
    "\tqvuninstall /uninstall\tUninstall Quorvex\n\n"
    "This utility must be run with privileges.\n\n"
    "\tqvuninstall /plan [/json]\tShow what /uninstall would do, changing nothing\n"
    "\tqvuninstall /status [/json]\tShow what is left of Quorvex (exit status 0 nothing left, 1 something\n"
    "\t\t\t\tleft, 3 something could not be checked)\n\n";
// Differs from the usage text's line by the word "root"; it goes to standard error.
const std::string kRefusal = "This utility must be run with root privileges.\n";

// args are the words after the program name; uninstalls means the tool started at least one
// program, seen as recorded commands.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    int status;
    bool uninstalls;
};

// Options match whole entries in any case, and the first one recognised decides: "/version" then
// "/uninstall" only prints the version and exits 1, the reverse uninstalls; unknown words print
// nothing and exit 0.
TEST(CommandLine, ScanTable)
{
    const Case cases[] = {
        {"no arguments", {}, kUsage, 0, false},
        {"version", {"/version"}, "8.0.2.82\n", 1, false},
        {"version in any case", {"/VeRsIoN"}, "8.0.2.82\n", 1, false},
        {"unknown argument", {"/help"}, "", 0, false},
        {"only whole entries match", {"/version2", "version"}, "", 0, false},
        {"version before uninstall", {"/version", "/uninstall"}, "8.0.2.82\n", 1, false},
        {"uninstall before version", {"/uninstall", "/version"}, "", 0, true},
        {"uninstall in any case", {"/Uninstall"}, "", 0, true},
        {"json alone", {"/json"}, "", 0, false},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.systemTools();
        auto result = box.run(c.args);
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(!box.commands().empty(), c.uninstalls) << c.name;
        // Only runs that uninstalled may say something on standard error.
        if (!c.uninstalls) {
            EXPECT_EQ(result.err, "") << c.name;
        }
    }
}

TEST(CommandLine, ProgramNamedAsAnOptionIsScannedToo)
{
    // Entry 0 takes part in the scan: usage first, then the version.
    std::string link = std::string("/tmp/qvname.") + std::to_string(getpid());
    // A folder private to this process holds a link named "version", so the path executed ends in
    // "/version" and argv[0] can be exactly "/version".
    std::filesystem::create_directories(link);
    std::filesystem::create_symlink(QV_TOOL_PATH, link + "/version");
    // execv with argv[0] "/version" runs the tool under that name.
    pid_t pid = fork();
    if (pid == 0) {
        int out = open((link + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        char* argv[] = {const_cast<char*>("/version"), nullptr};
        execv((link + "/version").c_str(), argv);
        // Reached only if execv fails; _exit leaves the forked copy of the test process without
        // running its exit handlers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(link + "/out");
    std::stringstream out;
    out << in.rdbuf();
    EXPECT_EQ(out.str(), kUsage + "8.0.2.82\n");
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::filesystem::remove_all(link);
}

TEST(CommandLine, UninstallRefusedWithoutRoot)
{
    Sandbox box;
    box.systemTools();
    box.file("/Library/Preferences/com.quorvex.vidovudedav.plist");
    // The sandbox is opened to traversal so the unprivileged user can reach the files the tool
    // would remove.
    chmod(box.root().c_str(), 0755);
    // setpriv drops to uid and gid 65534 with no extra groups before the tool starts, so the tool
    // sees a non-root user.
    auto result = box.run({"/uninstall"}, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    EXPECT_EQ(result.err, kRefusal);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(box.exists("/Library/Preferences/com.quorvex.vidovudedav.plist"));
    EXPECT_TRUE(box.commands().empty());
}

// A root-owned copy with mode 04755 runs with effective uid 0 while the real uid stays 65534; with
// --root in either spelling it must stop with status 2 and one line, starting nothing.
TEST(CommandLine, SetuidCopyRefusesARehearsal)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a setuid-root copy needs root";
    }
    // A folder that the unprivileged user can reach, on a file system that
    // honours the setuid bit.
    char pattern[] = "/var/tmp/qvsetuid.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    struct Cleanup {
        std::string path;
        // The destructor removes the folder on every way out, including GTEST_SKIP and a failed
        // ASSERT.
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{folder};
    struct statvfs fileSystem {};
    ASSERT_EQ(statvfs(folder.c_str(), &fileSystem), 0);
    if (fileSystem.f_flag & ST_NOSUID) {
        GTEST_SKIP() << folder << " is on a file system mounted nosuid, where a setuid copy would not run as root";
    }
    const std::string tool = folder + "/qvuninstall";
    std::filesystem::copy_file(QV_TOOL_PATH, tool);
    ASSERT_EQ(chown(tool.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(tool.c_str(), 04755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

    Sandbox box;
    box.systemTools();
    // Each program the tool starts says with which real user it runs.
    box.standIn("/usr/bin/killall", "id -ru >> '" + box.host("/.uids") + "'");
    for (const char* record : {"/.uids", "/.commands"}) {
        box.file(record);
        chmod(box.host(record).c_str(), 0666);  // writable whoever the stand-in runs as
    }
    chmod(box.root().c_str(), 0755);

    // Any user could otherwise have programs of theirs under DIR run as root.
    for (const auto& form : {std::vector<std::string>{"--root", box.root()}, {"--root=" + box.root()}}) {
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", tool};
        argv.insert(argv.end(), form.begin(), form.end());
        argv.push_back("/uninstall");
        auto result = Sandbox::runTool(argv);
        EXPECT_EQ(result.status, 2) << form[0];
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE(result.err.find("nothing was done"), std::string::npos) << result.err;
        EXPECT_TRUE(box.commands().empty()) << form[0] << ": a program ran";
        std::ifstream in(box.host("/.uids"));
        // peek() returning end of file on the first character means /.uids is empty.
        EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << form[0] << ": a program ran";
    }
}

TEST(CommandLine, RootOption)
{
    // --root and its folder are taken out before the scan.
    auto alone = Sandbox::runTool({QV_TOOL_PATH, "--root", "/tmp"});
    // "--root /tmp" with nothing after it leaves no words to scan, so the usage text comes out as
    // with no arguments, exit status 0.
    EXPECT_EQ(alone.out, kUsage);
    EXPECT_EQ(alone.status, 0);

    // Each case is refused with status 2: a missing value, a folder that doesn't exist, "/"
    // itself, a path leading back to "/", and an empty value after "=".
    for (const auto& args :
         std::vector<std::vector<std::string>>{{QV_TOOL_PATH, "--root"},
                                               {QV_TOOL_PATH, "--root", "/nonexistent/qv", "/uninstall"},
                                               {QV_TOOL_PATH, "--root", "/", "/status"},
                                               {QV_TOOL_PATH, "--root=/", "/status"},
                                               {QV_TOOL_PATH, "--root", "/tmp/../", "/status"},
                                               {QV_TOOL_PATH, "--root=", "/status"}}) {
        auto bad = Sandbox::runTool(args);
        EXPECT_EQ(bad.status, 2) << args.size() << " " << args[2];
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find("--root"), std::string::npos);
        // The first newline must be the last byte, so the message is exactly one line; an empty
        // message would also pass this check, because size() - 1 wraps to npos, but the "--root"
        // check above rules that out.
        EXPECT_EQ(bad.err.find('\n'), bad.err.size() - 1) << "one line";
    }

    Sandbox box;
    ASSERT_TRUE(box.layOutSample("14.1"));
    auto equals = Sandbox::runTool({QV_TOOL_PATH, "--root=" + box.root(), "/status"});
    // Status 1 means something of the product is left, as the usage text says.
    EXPECT_EQ(equals.status, 1) << "the sample has the product: " << equals.err;
    EXPECT_NE(equals.out.find("Teacher: installed"), std::string::npos);

    // Programs start in "/", so a relative root must reach them as an
    // absolute one does.
    const auto slash = box.root().rfind('/');
    auto relative = Sandbox::runTool({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" --root \"$3\" /uninstall", "sh",
                                      box.root().substr(0, slash), QV_TOOL_PATH, box.root().substr(slash + 1)});
    EXPECT_EQ(relative.status, 0);
    EXPECT_EQ(relative.err.find("cannot start"), std::string::npos) << relative.err;
    const auto commands = box.commands();
    // Recorded commands have the form "program|arguments"; finding the Teacher program with
    // /remove shows the relative root still reached it.
    EXPECT_NE(
        std::find(commands.begin(), commands.end(), "/Applications/Quorvex/Teacher.app/Contents/MacOS/Teacher|/remove"),
        commands.end());
}

// Each case stops with status 2, no standard output and one line saying nothing was done, and the
// tree must be unchanged byte for byte.
TEST(CommandLine, MisplacedRootIsRefusedAndNothingIsDone)
{
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("14.1"));
    chmod(box.root().c_str(), 0755);
    const auto before = snapshotTree(box.root());
    const std::string dir = box.root();
    // Run as nobody, so that a form wrongly let through could change nothing
    // on this machine either.
    const std::vector<std::string> nobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // Refused: --root anywhere but first, in another case, twice or without a value, and words
    // that look like it or are another dash-led option.
    const std::vector<std::vector<std::string>> cases = {
        {"/uninstall", "--root", dir},
        {"/status", "--root", dir},
        {"/plan", "/json", "--root=" + dir},
        {"--ROOT", dir, "/status"},
        {"--Root=" + dir, "/status"},
        {"--root", dir, "--root", dir, "/status"},
        {"--root", dir, "/status", "--ROOT=" + dir},
        {"/version", "--root"},
        // Misspelt forms, each of which once fell through to the running system.
        {"-root", dir, "/plan"},
        {"--rootdir", dir, "/plan"},
        {"\xe2\x80\x94root", dir, "/plan"},  // an em dash
        {"\xe2\x80\x93root", dir, "/plan"},  // an en dash
        {"\xe2\x88\x92root", dir, "/plan"},  // a minus sign
        {"\xef\xbc\x8droot", dir, "/plan"},  // a full-width hyphen-minus
        {"\xef\xb9\xa3root", dir, "/plan"},  // a small hyphen-minus
        {" --root", dir, "/plan"},           // a blank copied in front
        {"--root:", dir, "/plan"},
        {"-r", dir, "/plan"},
        {"--root ", dir, "/plan"},
        {"/plan", "-h"},
        {"-x", "/version"},
    };
    for (const auto& words : cases) {
        std::vector<std::string> argv = nobody;
        argv.push_back(QV_TOOL_PATH);
        argv.insert(argv.end(), words.begin(), words.end());
        auto result = Sandbox::runTool(argv);
        std::string shown;
        for (const auto& word : words) {
            shown += word + " ";
        }
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << shown << result.err;
        EXPECT_NE(result.err.find("nothing was done"), std::string::npos) << shown << result.err;
    }
    // One snapshot after all cases covers every run, since none may change anything.
    EXPECT_EQ(snapshotTree(box.root()), before);
}

}  // namespace

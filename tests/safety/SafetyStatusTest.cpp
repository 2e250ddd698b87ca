// `/status` and `/plan` of the built tool when hostile names lie among the
// product's paths.
#include "FileTree.h"
#include "Sandbox.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <utility>

// A name anyone can give a file in /var/tmp is printed as the log prints it:
// it can't end its line, forge the verdict or play with the terminal.
TEST(SafetyStatus, HostileNamesCantForgeTheVerdict)
{
    Sandbox box;
    box.systemTools();
    box.systemVersion("14.1");
    chmod(box.root().c_str(), 0755);
    ASSERT_EQ(box.run({"/uninstall"}).status, 0);
    const std::string forged = "/var/tmp/com.quorvex.x\rNothing of the product is left.\x1b[8m";
    const std::string reordered = "/var/tmp/com.quorvex.\xe2\x80\xae"
                                  "gol.txt";
    const std::string notUtf8 = "/var/tmp/com.quorvex.\xff\xfe";
    box.file(forged);
    box.file(reordered);
    box.file(notUtf8);
    box.file("/Library/Application Support/Quorvex/My\nNotes \x1b]0;owned\x07.txt", "mine");

    const auto text = box.run({"/status"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.find_first_of("\r\x1b\x07"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("\xe2\x80\xae"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("com.quorvex.x\\rNothing of the product is left.\\x1b[8m (log: "), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("com.quorvex.\\u202egol.txt (log: "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("com.quorvex.\\xff\\xfe (log: "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("holds other files: My\\nNotes \\x1b]0;owned\\x07.txt)"), std::string::npos) << text.out;
    EXPECT_TRUE(text.out.ends_with(
        "\nTraces of the product are left, which /uninstall does not remove; nothing it removes is left.\n"))
        << text.out;

    const auto json = box.run({"/status", "/json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.find_first_of("\r\x1b\x07"), std::string::npos);
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["result"], "traces");
    std::set<std::string> paths;
    for (const auto& entry : document["traces"]) {
        paths.insert(entry["path"]);
    }
    EXPECT_TRUE(paths.count(forged)) << document.dump(2);
    EXPECT_TRUE(paths.count(reordered)) << document.dump(2);
    EXPECT_TRUE(paths.count("/var/tmp/com.quorvex.\xef\xbf\xbd\xef\xbf\xbd")) << "bytes that are not UTF-8 read U+FFFD";

    // The plan names the same folder and the item that keeps it.
    const auto plan = box.run({"/plan"});
    EXPECT_EQ(plan.out.find_first_of("\r\x1b\x07"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("# kept, it holds other files: '/Library/Application Support/Quorvex' (My\\nNotes "
                            "\\x1b]0;owned\\x07.txt)\n"),
              std::string::npos)
        << plan.out;
    EXPECT_TRUE(nlohmann::json::accept(box.run({"/plan", "/json"}).out));
}

// Crafted property lists where the tool reads one, every command under a
// 300 MB address-space limit: no command aborts for want of memory; each
// ends with one of its own exit statuses.
TEST(SafetyStatus, CraftedPropertyListsUnderAnAddressSpaceLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory can't live under an address-space limit";
#else
    Sandbox cases;
    const std::string made = "python3 '" QV_SOURCE_DIR "/fuzz/make_plist_cases.py' '" + cases.root() + "'";
    ASSERT_EQ(std::system(made.c_str()), 0);
    const std::string policy = "/Library/Preferences/com.google.Chrome.plist";
    const std::string info = "/Applications/Quorvex/Teacher.app/Contents/Info.plist";
    const std::pair<std::string, std::string> placed[] = {
        {"/plist/shared-utf16-info.bplist", info},
        {"/plist/shared-utf16-info.bplist", policy},
        {"/plist/million-strings.bplist", policy},
        {"/chrome_policy/shared-dictionary.bplist", policy},
    };
    for (const auto& [file, place] : placed) {
        for (const char* command : {"/status", "/plan", "/uninstall"}) {
            SCOPED_TRACE(file + " as " + place + ", " + command);
            Sandbox box;
            box.systemTools();
            box.systemVersion("14.1");
            box.file(place, platform::files::readFile(cases.host(file)).bytes);
            const auto result = box.run({command}, {"/usr/bin/prlimit", "--as=" + std::to_string(300 << 20)});
            EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 3) << result.status << result.err;
            std::cout << file << " as " << place << ", " << command << ": exit " << result.status << "\n";
        }
    }
#endif
}

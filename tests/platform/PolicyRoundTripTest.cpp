// Chrome's policy file rewritten by the engine without the product's
// entries: every other party's key must read back the same through Python's
// plistlib, a reader that shares nothing with ours; what can't be carried
// exactly is left as it was, with the reason logged.
#include "ExtensionManager.h"
#include "FakePlatform.h"
#include "PropertyList.h"
#include "Sandbox.h"
#include "TextEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

using namespace platform::plist;

namespace {

// Runs the extension manager's policy removal on the browser's managed-preferences file and checks
// the result with Python's plistlib, through a helper script. rewrite feeds bytes to an in-memory
// FakePlatform, calls the removal, and returns the new bytes, or nothing plus the logged reason.
// For generated cases plistlib writes the original; it then compares both the original and the
// rewrite against the Python expression in policy.py. The first test covers every kind of value in
// XML, binary, text, ISO-8859-1 and UTF-16 input. The second feeds input the writer can't
// reproduce exactly and expects a refusal with a named reason.
const std::string kQuorvex = "pbhdlemkagiocjnfpkdbmgealhcoinjf;https://clients2.google.com/service/update2/crx";
const std::string kOther = "aaaabbbbccccddddeeeeffffgggghhhh;https://example.com/update.xml";
const std::string kForceList = "ExtensionInstallForcelist";
const std::string kPolicyPath = "/Library/Preferences/com.google.Chrome.plist";

// The engine's removal over an in-memory system holding the policy: the
// file as it leaves it, or nothing, with the reason it logged, when it
// leaves the file as it was.
std::optional<std::string> rewrite(const std::string& bytes, std::string& why)
{
    FakePlatform system;
    system.addFolder("/Library/Preferences");
    system.addFile(kPolicyPath, bytes);
    // The removal runs once over the fake system. Its log is then scanned for the refusal line.
    ExtensionManager(system).oldRemoveExtensionPolicyForAllInstalledUsers();
    const std::string keptBecause = "Chrome policy " + kPolicyPath + " left as it is: ";
    for (const auto& line : system.logLines) {
        // If several refusal lines were logged, the last one's reason is the one kept.
        if (line.starts_with(keptBecause)) {
            why = line.substr(keptBecause.size());
        }
    }
    const auto after = contentsOf(system, kPolicyPath);
    // A file that is gone or unchanged counts as a refusal. The fallback reason makes the failure
    // message say so when nothing was logged.
    if (!after || *after == bytes) {
        why = why.empty() ? "left as it was, without a reason" : why;
        return std::nullopt;
    }
    return after;
}

std::string readAll(const std::string& path)
{
    // A file that can't be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The script's exit status together with its standard output and error, merged.
struct PythonRun {
    int status;
    std::string output;
};

// tests/support/plistlib_check.py with the arguments, in the sandbox.
PythonRun plistlib(const Sandbox& box, const std::string& arguments)
{
    const std::string output = box.host("/python.out");
    // Arguments are pasted into the shell command as given, so callers quote their own paths. Both
    // output streams go to python.out in the sandbox.
    const std::string command = "python3 '" + std::string(QV_SOURCE_DIR) + "/tests/support/plistlib_check.py' " +
                                arguments + " > '" + output + "' 2>&1";
    const int status = std::system(command.c_str());
    // A status that is not a normal exit, such as death by a signal, is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readAll(output)};
}

// Every kind of value and its edges, in both forms.
const std::string kForeign = R"(
    'HomepageLocation': 'https://example.com/start',
    'Big': 2**64 - 1,
    'Half': 2**63,
    'Lowest': -2**63,
    'Negative': -1,
    'Zero': 0,
    'Widths': [1, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**63 - 1],
    'Text': 'caf\u00e9 \u2603 \U0001F600 <&> ]]> "q" \'s\'',
    'Line ends': 'lf\n tab\t',
    'Empty': '',
    'Dates': [datetime(1800, 1, 1), datetime(1901, 12, 13, 20, 45, 51), datetime(2038, 1, 19, 3, 14, 8),
              datetime(2100, 6, 1, 12, 30, 45), datetime(1, 1, 1), datetime(9999, 12, 31, 23, 59, 59)],
    'Data': b'\x00\xff\x01' * 40,
    'No data': b'',
    'Nested': {'z': [1, [2, {'b': []}], {}], 'a': {'deep': {'deeper': ['x', OTHER]}}},
    'Reals': [0.1, -0.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -2.5e300,
              inf, -inf, nan, 2.0],
    'Booleans': [True, False],
    '\u043a\u043b\u044e\u0447': 'a key in Cyrillic',
)";

// What only the binary form carries.
const std::string kBinaryOnly = R"(
    'NUL': 'a\0b',
    'UTF-16 NUL': '\u00e9\0\u2603',
    'k\0ey': 'a key holding NUL',
    'Controls': '\x01\x1f\x7f',
    'Returns': 'cr\r crlf\r\n',
    'Fine dates': [datetime(2100, 1, 1, 0, 0, 0, 123456), datetime(1500, 7, 4, 1, 2, 3, 500000)],
    'References': [UID(0), UID(5), UID(2**32), UID(2**64 - 1)],
)";

// The product's entry appears twice among other parties' entries. The capitalized names are
// resolved by the helper script.
const std::string kLists = "'ExtensionInstallForcelist': [OTHER, QUORVEX, 'second', TENDRAKE, QUORVEX],";

std::string utf16WithMark(const std::string& utf8)
{
    // UTF-16 little-endian with a byte-order mark in front. value() throws if the conversion
    // fails.
    return "\xFF\xFE" + platform::convert(utf8, "UTF-8", "UTF-16LE").value();
}

}  // namespace

TEST(PolicyRoundTrip, OtherPartiesKeysReadBackTheSameThroughPlistlib)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // A hand-written file with the largest 64-bit unsigned integer, an early date, and carriage
    // returns written both as character references and raw.
    const std::string handMade = "<plist version=\"1.0\"><dict><key>ExtensionInstallForcelist</key><array><string>" +
                                 kQuorvex + "</string><string>" + kOther +
                                 "</string></array>"
                                 "<key>Big</key><integer>18446744073709551615</integer>"
                                 "<key>When</key><date>1901-12-13T20:45:51Z</date>"
                                 "<key>Returns</key><string>cr&#13; crlf&#13;&#10; raw crlf\r\n</string>"
                                 "</dict></plist>\n";
    // XML readers take a raw "\r\n" as "\n"; only a reference gives "\r".
    const std::string handMadePolicy = "{'ExtensionInstallForcelist': [QUORVEX, OTHER], 'Big': 2**64 - 1, "
                                       "'When': datetime(1901, 12, 13, 20, 45, 51), "
                                       "'Returns': 'cr\\r crlf\\r\\n raw crlf\\n'}";
    struct Case {
        const char* name;
        std::string policy;    // a Python expression
        std::string original;  // as another tool wrote it; empty: plistlib writes the policy
        Format read;           // the form the file is in
        // Whether plistlib first checks the original against the policy. It is false for the cases
        // where that check is skipped.
        bool plistlibReadsOriginal;
    };
    // Cases with an empty original let plistlib write the file in the form named by read. The
    // others give the bytes another tool would write.
    const Case cases[] = {
        {"XML by plistlib, every kind of value", "{" + kLists + kForeign + "'Reference': {'CF$UID': 5}}", "",
         Format::XML, true},
        {"binary by plistlib, every kind of value", "{" + kLists + kForeign + kBinaryOnly + "}", "", Format::Binary,
         true},
        {"XML holding only the product's entry", "{'ExtensionInstallForcelist': [QUORVEX], 'Big': 2**64 - 1}", "",
         Format::XML, true},
        {"binary holding only the sister brand's entry",
         "{'ExtensionInstallForcelist': [TENDRAKE], 'When': datetime(1850, 5, 5), 'NUL': 'a\\0b'}", "", Format::Binary,
         true},
        {"XML with comments and blanks before its declaration", handMadePolicy,
         "\n\t<!-- managed by hand -->\n" + declaration + "<!-- and a second one -->\n" + handMade, Format::XML, false},
        {"XML with blanks before <plist>", handMadePolicy, "  \r\n" + handMade, Format::XML, false},
        {"XML in ISO-8859-1", "{'ExtensionInstallForcelist': [QUORVEX], 'Caf\\u00e9': 'caf\\u00e9 cr\\u00e8me'}",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<plist version=\"1.0\"><dict>"
         "<key>ExtensionInstallForcelist</key><array><string>" +
             kQuorvex +
             "</string></array>"
             "<key>Caf\xe9</key><string>caf\xe9 cr\xe8me</string></dict></plist>\n",
         Format::XML, true},
        {"XML in UTF-16", handMadePolicy, utf16WithMark("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + handMade),
         Format::XML, true},
        {"the text form, written back as XML",
         "{'ExtensionInstallForcelist': [QUORVEX, OTHER], 'RestoreOnStartup': '4', 'Name': 'caf\\u00e9'}",
         "{ ExtensionInstallForcelist = ( \"" + kQuorvex + "\", \"" + kOther +
             "\" );\n"
             "  RestoreOnStartup = 4; Name = \"caf\\U00e9\"; }\n",
         Format::Text, false},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.file("/policy.py", c.policy);
        std::string original = c.original;
        // An empty original means plistlib writes it from policy.py, as XML or binary according to
        // c.read.
        if (original.empty()) {
            const PythonRun made =
                plistlib(box, std::string("write ") + (c.read == Format::XML ? "xml" : "binary") + " '" +
                                  box.host("/policy.py") + "' '" + box.host("/original") + "'");
            ASSERT_EQ(made.status, 0) << c.name << ": " << made.output;
            original = readAll(box.host("/original"));
        } else {
            box.file("/original", original);
        }
        if (c.plistlibReadsOriginal) {
            // The expected values are what plistlib makes of the file, too.
            const PythonRun read =
                plistlib(box, "compare '" + box.host("/policy.py") + "' '" + box.host("/original") + "'");
            ASSERT_EQ(read.status, 0) << c.name << ": the original as plistlib reads it\n" << read.output;
        }

        // Our parser must read the original and report the same form the case names.
        const auto parsed = parse(original);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->format, c.read) << c.name;
        std::string why;
        // No result here means the engine refused, and the logged reason is printed with the
        // failure.
        const auto rewritten = rewrite(original, why);
        ASSERT_TRUE(rewritten) << c.name << ": " << why;
        const auto reread = parse(*rewritten);
        ASSERT_TRUE(reread) << c.name;
        // Binary input stays binary. XML and text input both come back as XML.
        EXPECT_EQ(reread->format, c.read == Format::Binary ? Format::Binary : Format::XML) << c.name;
        box.file("/rewritten", *rewritten);
        const PythonRun check =
            plistlib(box, "compare '" + box.host("/policy.py") + "' '" + box.host("/rewritten") + "' --without-ours");
        EXPECT_EQ(check.status, 0) << c.name << ": the rewrite as plistlib reads it\n" << check.output;
    }
}

TEST(PolicyRoundTrip, WhatCantBeCarriedExactlyIsRefusedWithAReason)
{
    // Binary files made by our writer, then changed where nothing else can.
    auto binaryWith = [](const std::string& key, const Value& value, const std::string& from, const std::string& to) {
        Dictionary policy;
        policy.set(kForceList, Array{kQuorvex});
        policy.set(key, value);
        // The binary file starts out valid, from our serializer. Each caller's from and to are the
        // same length, so the object offsets stay right after the replace.
        std::string bytes = serialize(policy, Format::Binary);
        const size_t at = bytes.find(from);
        EXPECT_NE(at, std::string::npos) << key;
        // If the pattern isn't found, the EXPECT fails and the bytes are returned unchanged.
        return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
    };
    const std::string ours = "<key>ExtensionInstallForcelist</key><array><string>" + kQuorvex + "</string></array>";
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    // Each case must be refused, and the logged reason must contain why. The binary cases change
    // bytes of a valid file into forms our writer never makes.
    const Case cases[] = {
        {"XML string holding a NUL reference",
         "<plist><dict>" + ours + "<key>k</key><string>a&#0;b</string></dict></plist>", "NUL"},
        {"XML string holding a control character",
         "<plist><dict>" + ours + "<key>k</key><string>bell\x07</string></dict></plist>", "control character"},
        {"text form holding a NUL", "{ ExtensionInstallForcelist = (\"" + kQuorvex + "\"); k = \"a\\000b\"; }", "NUL"},
        {"XML integer past 64 bits",
         "<plist><dict>" + ours + "<key>k</key><integer>18446744073709551616</integer></dict></plist>",
         "within 64 bits"},
        {"XML in an encoding nobody knows",
         "<?xml version=\"1.0\" encoding=\"x-unknown\"?><plist><dict>" + ours + "</dict></plist>", "declared encoding"},
        {"binary integer past 64 bits",
         binaryWith("k", std::numeric_limits<uint64_t>::max(), std::string("\x14") + std::string(8, '\0'),
                    std::string("\x14") + std::string(7, '\0') + "\x01"),
         "past 64 bits"},
        {"binary UTF-16 string with a lone surrogate",
         binaryWith("k", "\u00e9", std::string("\x61\x00\xe9", 3), std::string("\x61\xd8\x00", 3)), "lone surrogate"},
        {"binary set", binaryWith("k", Array{1, 2}, "\xA2", "\xC2"), "set"},
    };
    for (const auto& c : cases) {
        std::string why;
        // rewrite returns nothing on a refusal and fills why from the log.
        EXPECT_FALSE(rewrite(c.bytes, why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

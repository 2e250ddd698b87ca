// The front end's pass, with recording stand-ins for the alerts, the
// application, the authorization service and the installation queries. One
// list of events keeps everything they were asked, the log lines included,
// in the order it happened.
#include "AppController.h"
#include "Branding.h"
#include "Bundle.h"
#include "FakePlatform.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using Lines = std::vector<std::string>;

// The tool path runPass hands the controller by default; tests expect it in the log, in the
// authorization environment and as the executed path.
const std::string kTool = "/Applications/Quorvex Uninstaller.app/Contents/MacOS/qvuninstall";

// Turns each log line into a "log " event in the shared list, so log output can be checked in
// order with the other fakes' events.
class RecordingPlatform : public FakePlatform {
public:
    explicit RecordingPlatform(Lines& events) : events_(events) {}
    void log(const std::string& message) override { events_.push_back("log " + message); }

private:
    Lines& events_;
};

// Records "asked <component>" before each answer, so a test sees both which queries ran and where
// the controller stopped asking.
class FakeInstall : public InstallationQueries {
public:
    explicit FakeInstall(Lines& events) : events_(events) {}
    bool student = false;
    bool teacher = false;
    bool vidoVudedav = false;
    bool studentIsInstalled() override { return ask("student", student); }
    bool teacherIsInstalled() override { return ask("teacher", teacher); }
    bool vidoVudedavIsInstalled() override { return ask("vidoVudedav", vidoVudedav); }

private:
    bool ask(const std::string& component, bool answer)
    {
        events_.push_back("asked " + component);
        return answer;
    }
    Lines& events_;
};

// The five texts of one runAlert call; an absent text is nullopt, which compares unequal to an
// empty string.
struct Alert {
    std::optional<std::string> title;
    std::optional<std::string> message;
    std::optional<std::string> defaultButton;
    std::optional<std::string> alternateButton;
    std::optional<std::string> otherButton;
    bool operator==(const Alert&) const = default;
};

// Lets gtest print alerts in failure messages: present texts in quotes, absent ones as none.
std::ostream& operator<<(std::ostream& out, const Alert& alert)
{
    const auto shown = [](const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : "none"; };
    return out << "{" << shown(alert.title) << ", " << shown(alert.message) << ", " << shown(alert.defaultButton)
               << ", " << shown(alert.alternateButton) << ", " << shown(alert.otherButton) << "}";
}

class FakeAlerts : public AlertPresenter {
public:
    explicit FakeAlerts(Lines& events) : events_(events) {}
    std::vector<Alert> shown;
    long answer = 1;                  // the user's choice in the confirmation alert
    std::optional<std::string> fail;  // throws this from the result alert
    long runAlert(const std::optional<std::string>& title, const std::optional<std::string>& message,
                  const std::optional<std::string>& defaultButton, const std::optional<std::string>& alternateButton,
                  const std::optional<std::string>& otherButton) override
    {
        // An alert without a message is still recorded, as "(no text)", so the event list keeps
        // one entry per alert.
        events_.push_back("alert " + message.value_or("(no text)"));
        shown.push_back({title, message, defaultButton, alternateButton, otherButton});
        // Only the second and later alerts throw, so with `fail` set the confirmation is still
        // answered and the result alert is the one that fails.
        if (fail && shown.size() > 1) {
            throw std::runtime_error(*fail);
        }
        // Only an alert with an alternate button, the confirmation, gets `answer`; these tests use
        // 0 to go on to authorization and 1, -1 or 2 to stop there.
        return alternateButton ? answer : 1;
    }

private:
    Lines& events_;
};

class FakeApplication : public Application {
public:
    explicit FakeApplication(Lines& events) : events_(events) {}
    // Records "stop", which every pass in these tests ends with.
    void stop() override { events_.push_back("stop"); }

private:
    Lines& events_;
};

// Records each call as an event and keeps what it was given; createStatus, formFails,
// executeStatus and the fail fields make a chosen step go wrong.
class FakeAuthorizer : public Authorizer {
public:
    explicit FakeAuthorizer(Lines& events) : events_(events) {}
    int createStatus = 0;
    bool formFails = false;
    int executeStatus = 0;
    Lines outputPieces{"Removed ", "everything\n"};
    std::optional<std::string> failExecute;  // thrown by executeWithPrivileges
    std::optional<std::string> failRead;     // thrown by the read after the pieces

    std::vector<AuthorizationItem> rights;
    std::vector<AuthorizationItem> environment;
    uint32_t createFlags = 0;
    std::string path;
    Lines arguments;

    int create(const std::vector<AuthorizationItem>& r, const std::vector<AuthorizationItem>& e,
               uint32_t flags) override
    {
        events_.push_back("create");
        rights = r;
        environment = e;
        createFlags = flags;
        return createStatus;
    }
    std::optional<ExternalForm> makeExternalForm() override
    {
        events_.push_back("external form");
        if (formFails) {
            return std::nullopt;
        }
        // Every byte gets the same value; the tests only check that a form came back.
        ExternalForm form{};
        form.fill(0x5a);
        return form;
    }
    PrivilegedRun executeWithPrivileges(const std::string& p, const Lines& args) override
    {
        events_.push_back("execute");
        // Kept before any failure, so a test can see a run was attempted even when it throws.
        path = p;
        arguments = args;
        if (failExecute) {
            throw std::runtime_error(*failExecute);
        }
        // A nonzero status gives no output source at all, so there is no output to log.
        if (executeStatus != 0) {
            return {executeStatus, nullptr};
        }
        return {0, std::make_unique<Pieces>(outputPieces, failRead)};
    }
    void free(uint32_t flags) override { events_.push_back("free " + std::to_string(flags)); }

private:
    // Hands out the pieces one per read, then throws `failure_` if set, else returns an empty
    // string; so a read failure only comes after every piece was returned.
    class Pieces : public ByteSource {
    public:
        Pieces(Lines pieces, std::optional<std::string> failure) : pieces_(std::move(pieces)), failure_(failure) {}
        std::string read() override
        {
            if (at_ < pieces_.size()) {
                return pieces_[at_++];
            }
            if (failure_) {
                throw std::runtime_error(*failure_);
            }
            return "";
        }

    private:
        Lines pieces_;
        std::optional<std::string> failure_;
        size_t at_ = 0;
    };
    Lines& events_;
};

// The default texts, as a bundle without string tables gives them.
const Alert kConfirmation{"$ Quorvex Uninstall", "$ Do you really want to uninstall Quorvex from this computer?",
                          "$ No", "$ Yes, uninstall", std::nullopt};
const Alert kNotInstalled{"$ Quorvex Uninstall", "$ Quorvex is not installed on this computer.", std::nullopt,
                          std::nullopt, std::nullopt};
const Alert kSuccess{"$ Quorvex Uninstall", "$ Quorvex was successfully uninstalled.", std::nullopt, std::nullopt,
                     std::nullopt};
const Alert kFailure{"$ Quorvex Uninstall", "$ There was an error during the uninstall.", std::nullopt, std::nullopt,
                     std::nullopt};

// What the log and the fakes see from the confirmation on, when the user
// confirms and the rights are granted.
const Lines kElevated{"alert " + *kConfirmation.message,
                      "log NSRunAlertPanel returned 0",
                      "log uninstaller: " + kTool,
                      "create",
                      "external form",
                      "log elevated rights..."};

// Joins two event lists; `a` is taken by value, so expected sequences can be built from kElevated
// without changing it.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// All fakes share one events list. Members start in declaration order, so events precedes the
// fakes that keep a reference to it, and box_ precedes bundle_, whose folder inside the sandbox
// holds no files, so every text is its default.
class AppControllerTest : public ::testing::Test {
protected:
    AppControllerTest() { bundle_.setPreferredLanguages({"en"}); }
    // The first process-wide brand stays until destroyed, so it is dropped after each test to keep
    // one test's brand out of the next.
    void TearDown() override { Branding::destroyBrand(); }

    // The pass of a controller made for the tool at path, from launch to its
    // destruction, with the brand taken from a bundle that has no tables.
    void runPass(const std::string& path = kTool)
    {
        // The controller lives only for this call; the "free" event the tests expect after "stop"
        // comes when it is destroyed here.
        AppController controller(alerts, application, authorizer, install, path, platform_);
        controller.awakeFromNib(bundle_);
        controller.applicationDidFinishLaunching();
    }

    Lines events;
    FakeInstall install{events};
    FakeAlerts alerts{events};
    FakeApplication application{events};
    FakeAuthorizer authorizer{events};

    RecordingPlatform platform_{events};

private:
    Sandbox box_;
    platform::Bundle bundle_{box_.host("/Uninstaller.app")};
};

}  // namespace

TEST_F(AppControllerTest, NothingInstalledIsSaidAndTheApplicationStops)
{
    runPass();
    // With nothing installed all three components are asked, in this order, and the pass ends with
    // the not-installed alert instead of a confirmation.
    EXPECT_EQ(events, (Lines{"asked student", "asked teacher", "asked vidoVudedav", "alert " + *kNotInstalled.message,
                             "stop"}));
    EXPECT_EQ(alerts.shown, std::vector<Alert>{kNotInstalled});
}

TEST_F(AppControllerTest, QuestionsStopAtTheFirstInstalledComponent)
{
    const struct {
        const char* name;
        bool student, teacher, vidoVudedav;
        Lines asked;
    } cases[] = {
        {"student", true, true, true, {"asked student"}},
        {"teacher", false, true, true, {"asked student", "asked teacher"}},
        {"vido vudedav only", false, false, true, {"asked student", "asked teacher", "asked vidoVudedav"}},
    };
    for (const auto& c : cases) {
        // The fixture's event list and alert record carry over between cases, so both are cleared
        // first.
        events.clear();
        alerts.shown.clear();
        install.student = c.student;
        install.teacher = c.teacher;
        install.vidoVudedav = c.vidoVudedav;
        runPass();
        // The default answer of 1 declines, so after the confirmation only the panel's answer is
        // logged before stop.
        EXPECT_EQ(events,
                  (c.asked + Lines{"alert " + *kConfirmation.message, "log NSRunAlertPanel returned 1", "stop"}))
            << c.name;
        EXPECT_EQ(alerts.shown, std::vector<Alert>{kConfirmation}) << c.name;
    }
}

TEST_F(AppControllerTest, AnyAnswerButTheConfirmingButtonDoesNothingFurther)
{
    install.teacher = true;
    // Every answer but 0 counts as no, and the answer is logged as given.
    for (const long answer : {1L, -1L, 2L}) {
        events.clear();
        alerts.answer = answer;
        runPass();
        EXPECT_EQ(events, (Lines{"asked student", "asked teacher", "alert " + *kConfirmation.message,
                                 "log NSRunAlertPanel returned " + std::to_string(answer), "stop"}))
            << "answer " << answer;
    }
}

TEST_F(AppControllerTest, ConfirmedAndAuthorizedRunsTheToolAndReportsSuccess)
{
    install.student = true;
    alerts.answer = 0;
    runPass();
    // The output pieces are joined into one log line, then come the success alert, stop and, at
    // destruction, the free.
    EXPECT_EQ(events, (Lines{"asked student"} + kElevated +
                       Lines{"execute", "log uninstall output: Removed everything\n", "alert " + *kSuccess.message,
                             "stop", "free 8"}));
    EXPECT_EQ(alerts.shown, (std::vector<Alert>{kConfirmation, kSuccess}));

    EXPECT_EQ(authorizer.rights, (std::vector<AuthorizationItem>{{"system.privilege.admin", "", 0}}));
    // The prompt's default has no "$ ", unlike the title's.
    EXPECT_EQ(authorizer.environment, (std::vector<AuthorizationItem>{{"system.privilege.admin", kTool, 0},
                                                                      {"prompt", "Quorvex Uninstall", 0}}));
    EXPECT_EQ(authorizer.createFlags, 19u);
    EXPECT_EQ(authorizer.path, kTool);
    EXPECT_EQ(authorizer.arguments, Lines{"/uninstall"});
}

TEST_F(AppControllerTest, RefusedRightsEndThePassWithoutAlert)
{
    install.student = true;
    alerts.answer = 0;

    authorizer.createStatus = errAuthorizationCanceled;
    runPass();
    // Nothing was created, so nothing is freed.
    EXPECT_EQ(events,
              (Lines{"asked student", "alert " + *kConfirmation.message, "log NSRunAlertPanel returned 0",
                     "log uninstaller: " + kTool, "create", "log AuthorizationCreate() failed with error -60006",
                     "log unable to elevate rights", "stop"}));
    EXPECT_EQ(alerts.shown, std::vector<Alert>{kConfirmation});

    events.clear();
    alerts.shown.clear();
    authorizer.createStatus = 0;
    // This time creation succeeds but the external form fails, so the authorization that exists is
    // freed at the end.
    authorizer.formFails = true;
    runPass();
    EXPECT_EQ(events,
              (Lines{"asked student", "alert " + *kConfirmation.message, "log NSRunAlertPanel returned 0",
                     "log uninstaller: " + kTool, "create", "external form", "log AuthorizationMakeExternalForm failed",
                     "log unable to elevate rights", "stop", "free 8"}));
    EXPECT_EQ(alerts.shown, std::vector<Alert>{kConfirmation});
}

TEST_F(AppControllerTest, ToolThatCannotStartGivesTheFailureAlert)
{
    install.student = true;
    alerts.answer = 0;
    // A nonzero status from the run means no output is read, and the failure alert takes the place
    // of the success one.
    authorizer.executeStatus = -60031;
    runPass();
    EXPECT_EQ(events,
              (Lines{"asked student"} + kElevated + Lines{"execute", "alert " + *kFailure.message, "stop", "free 8"}));
    EXPECT_EQ(alerts.shown, (std::vector<Alert>{kConfirmation, kFailure}));
}

TEST_F(AppControllerTest, OutputThatIsNotUtf8IsLoggedAsNull)
{
    install.student = true;
    alerts.answer = 0;
    // Bytes that are not valid UTF-8 make the output log read "(null)", while the result alert
    // still reports success.
    authorizer.outputPieces = {"Removed \xff\xfe"};
    runPass();
    EXPECT_EQ(events,
              (Lines{"asked student"} + kElevated +
               Lines{"execute", "log uninstall output: (null)", "alert " + *kSuccess.message, "stop", "free 8"}));
}

TEST_F(AppControllerTest, ExceptionDuringTheRunOrItsAlertIsLoggedWithoutAlert)
{
    // In the reading case the pieces were all returned before the throw, yet no output line is
    // expected, so output is only logged once the whole read succeeded.
    const struct {
        const char* name;
        std::optional<std::string> failExecute, failRead, failAlert;
        Lines after;  // from the run on
    } cases[] = {
        {"starting",
         "no such tool",
         std::nullopt,
         std::nullopt,
         {"execute", "log Exception while uninstalling: no such tool"}},
        {"reading",
         std::nullopt,
         "pipe broke",
         std::nullopt,
         {"execute", "log Exception while uninstalling: pipe broke"}},
        {"result alert",
         std::nullopt,
         std::nullopt,
         "window server gone",
         {"execute", "log uninstall output: Removed everything\n", "alert " + *kSuccess.message,
          "log Exception while uninstalling: window server gone"}},
    };
    // The fail fields are set from every case, nullopt included, so a failure from the previous
    // case does not carry over.
    for (const auto& c : cases) {
        events.clear();
        alerts.shown.clear();
        install.student = true;
        alerts.answer = 0;
        alerts.fail = c.failAlert;
        authorizer.failExecute = c.failExecute;
        authorizer.failRead = c.failRead;
        runPass();
        // Whichever step throws, the exception is logged, no failure alert follows, and the pass
        // still stops and frees.
        EXPECT_EQ(events, (Lines{"asked student"} + kElevated + c.after + Lines{"stop", "free 8"})) << c.name;
    }
}

TEST_F(AppControllerTest, PathTheToolBufferCannotHoldIsNeverRun)
{
    const std::string folder = "/Applications/" + std::string(200, 'q') + ".app/Contents/MacOS/";
    // The folder part is 14 + 200 + 20 = 234 characters, so 21 'u's bring the path to exactly 255,
    // the longest accepted; tooLong is 256.
    const std::string longest = folder + std::string(255 - folder.size(), 'u');
    const std::string tooLong = longest + "x";
    ASSERT_EQ(longest.size(), 255u);

    install.student = true;
    alerts.answer = 0;
    runPass(longest);
    EXPECT_EQ(authorizer.path, longest);
    EXPECT_EQ(alerts.shown.back(), kSuccess);

    // The second path is kTool, a NUL and more; read as a C string it would be kTool itself, yet
    // it must be refused like the long one.
    for (const std::string& path : {tooLong, kTool + std::string(1, '\0') + "/../../evil"}) {
        events.clear();
        alerts.shown.clear();
        // Cleared so a path kept from the accepted run can't satisfy the check below.
        authorizer.path.clear();
        runPass(path);
        EXPECT_EQ(std::count(events.begin(), events.end(), "execute"), 0) << path.size();
        EXPECT_EQ(authorizer.path, "") << path.size();
        EXPECT_EQ(alerts.shown, (std::vector<Alert>{kConfirmation, kFailure})) << path.size();
        // One line says why, right after the rights were obtained.
        const auto elevated = std::find(events.begin(), events.end(), "log elevated rights...");
        ASSERT_NE(elevated, events.end()) << path.size();
        // rfind at position 0 only matches at the start, so this checks that the line begins with
        // that text.
        EXPECT_EQ((elevated + 1)->rfind("log uninstaller path", 0), 0u) << *(elevated + 1);
        EXPECT_EQ(*(elevated + 2), "alert " + *kFailure.message) << path.size();
    }
}

// A bundle whose tables give the brand and every alert key: each case's alerts show the table
// texts with _PRODUCTNAME_ replaced, and the authorization prompt is the branded title.
TEST_F(AppControllerTest, EveryTextComesFromItsKeyWithTheBrand)
{
    Sandbox box;
    const std::string lproj = "/Vistrel Uninstaller.app/Contents/Resources/en.lproj";
    box.file(lproj + "/branding.strings", "\"Product Name\" = \"Tendrake Vistrel\";\n");
    box.file(lproj + "/InfoPlist.strings", "\"Uninstall Title\" = \"_PRODUCTNAME_ Uninstall\";\n"
                                           "\"Product Confirm Uninstall\" = \"Remove _PRODUCTNAME_?\";\n"
                                           "\"Button No\" = \"Keep\";\n"
                                           "\"Button Yes\" = \"Remove\";\n"
                                           "\"Product Not Installed\" = \"No _PRODUCTNAME_ here.\";\n"
                                           "\"Product Uninstall Success\" = \"_PRODUCTNAME_ is gone.\";\n"
                                           "\"Uninstall Error\" = \"_PRODUCTNAME_ could not be removed.\";\n");
    platform::Bundle bundle(box.host("/Vistrel Uninstaller.app"));
    bundle.setPreferredLanguages({"en"});

    const std::string title = "Tendrake Vistrel Uninstall";
    const Alert confirmation{title, "Remove Tendrake Vistrel?", "Keep", "Remove", std::nullopt};
    const auto result = [&](const std::string& message) {
        return Alert{title, message, std::nullopt, std::nullopt, std::nullopt};
    };
    const struct {
        const char* name;
        bool installed;
        int executeStatus;
        std::vector<Alert> shown;
    } cases[] = {
        {"nothing installed", false, 0, {result("No Tendrake Vistrel here.")}},
        {"removed", true, 0, {confirmation, result("Tendrake Vistrel is gone.")}},
        {"the tool could not start", true, -60031, {confirmation, result("Tendrake Vistrel could not be removed.")}},
    };
    for (const auto& c : cases) {
        alerts.shown.clear();
        // Only vidoVudedav is switched; the other two stay false, so installed means the third
        // query answered true.
        install.vidoVudedav = c.installed;
        alerts.answer = 0;
        authorizer.executeStatus = c.executeStatus;
        {
            // A quiet platform keeps log lines out of events, which this test does not check; the
            // inner scope ends the controller before the alerts are compared.
            FakePlatform quiet;
            AppController controller(alerts, application, authorizer, install, kTool, quiet);
            controller.awakeFromNib(bundle);
            controller.applicationDidFinishLaunching();
        }
        EXPECT_EQ(alerts.shown, c.shown) << c.name;
        if (c.installed) {
            // The second environment item is the prompt.
            EXPECT_EQ(authorizer.environment.at(1), (AuthorizationItem{"prompt", title, 0})) << c.name;
        }
    }
}

TEST_F(AppControllerTest, WithoutBrandThereAreNoTextsAndNothingToConfirm)
{
    install.student = true;
    alerts.answer = 0;
    FakePlatform quiet;
    AppController controller(alerts, application, authorizer, install, kTool, quiet);
    // Without awakeFromNib there is no brand, so every text lookup gives nothing.
    controller.applicationDidFinishLaunching();
    // No title for the confirming button, so it is not offered.
    EXPECT_EQ(alerts.shown,
              (std::vector<Alert>{{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
    EXPECT_EQ(authorizer.path, "") << "nothing was confirmed, so nothing ran";

    alerts.shown.clear();
    // Calling the uninstall step directly still asks for rights; the prompt is an empty string and
    // the result alert again has no texts.
    controller.uninstallQuorvex();
    EXPECT_EQ(authorizer.environment.at(1), (AuthorizationItem{"prompt", "", 0}));
    EXPECT_EQ(alerts.shown,
              (std::vector<Alert>{{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
}

TEST_F(AppControllerTest, AnotherAuthorizationReplacesTheFirst)
{
    RecordingPlatform platform(events);
    {
        AppController controller(alerts, application, authorizer, install, kTool, platform);
        // Asking twice frees the first authorization before creating the second, and the last one
        // is freed when the controller goes.
        EXPECT_TRUE(controller.authorizationAsData(kTool));
        EXPECT_TRUE(controller.authorizationAsData(kTool));
    }
    EXPECT_EQ(events, (Lines{"create", "external form", "free 8", "create", "external form", "free 8"}));
}

TEST_F(AppControllerTest, InstallQueriesAnswerFromTheFilesOnDisk)
{
    FakePlatform system;
    QuorvexInstallQueries queries(system);
    EXPECT_FALSE(queries.studentIsInstalled());
    EXPECT_FALSE(queries.teacherIsInstalled());
    EXPECT_FALSE(queries.vidoVudedavIsInstalled());

    // A folder at a component's path makes its query true, and each query answers on its own.
    system.addFolder("/Applications/Tendrake Vistrel/VidoVudedav.app");
    system.addFolder("/Applications/Quorvex/Teacher.app");
    EXPECT_FALSE(queries.studentIsInstalled());
    EXPECT_TRUE(queries.teacherIsInstalled());
    EXPECT_TRUE(queries.vidoVudedavIsInstalled());

    system.addFolder("/Library/Application Support/Quorvex/student.app");
    EXPECT_TRUE(queries.studentIsInstalled());
}

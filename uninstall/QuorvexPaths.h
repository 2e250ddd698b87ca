// Where each brand of the product installs, and the two path operations the
// removals are built from.
#pragma once

#include <string>
#include <vector>

inline const std::string kQuorvexStudentPath = "/Library/Application Support/Quorvex";
inline const std::string kTendrakeStudentPath = "/Library/Application Support/Tendrake/Vistrel";
inline const std::string kPelmoraStudentPath = "/Library/Application Support/Pelmora/Student";
inline const std::string kDunmarshStudentPath = "/Library/Application Support/Dunmarsh";
inline const std::string kQuorvexTeacherPath = "/Applications/Quorvex";
inline const std::string kTendrakeTeacherPath = "/Applications/Tendrake Vistrel";
inline const std::string kPelmoraTeacherPath = "/Applications/Pelmora/Tutorhall";
inline const std::string kDunmarshTeacherPath = "/Applications/Dunmarsh/Benchmoor";

// Each list is in brand order: Quorvex, Tendrake Vistrel, Pelmora Tutorhall,
// Dunmarsh Benchmoor.
inline const std::vector<std::string> kStudentFolders = {kQuorvexStudentPath, kTendrakeStudentPath,
                                                         kPelmoraStudentPath, kDunmarshStudentPath};
inline const std::vector<std::string> kTeacherFolders = {kQuorvexTeacherPath, kTendrakeTeacherPath,
                                                         kPelmoraTeacherPath, kDunmarshTeacherPath};
inline const std::vector<std::string> kStudentSettingsPaths = {
    "/Library/Preferences/com.quorvex.student.settings.plist",
    "/Library/Preferences/com.tendrake.student.settings.plist",
    "/Library/Preferences/com.pelmora.student.settings.plist",
    "/Library/Preferences/com.dunmarsh.student.settings.plist"};
inline const std::vector<std::string> kTeacherPreferencePaths = {
    "/Library/Preferences/com.quorvex.teacher.plist", "/Library/Preferences/com.tendrake.teacher.plist",
    "/Library/Preferences/com.pelmora.teacher.plist", "/Library/Preferences/com.dunmarsh.teacher.plist"};

inline const std::string kDaemonJobPath = "/Library/LaunchDaemons/com.quorvex.qvdaemon.plist";
inline const std::string kStudentAgentJobPath = "/Library/LaunchAgents/com.quorvex.student.plist";
inline const std::string kUtilityAgentJobPath = "/Library/LaunchAgents/com.quorvex.qvutil.plist";

// The folder and the name with exactly one "/" between them.
inline std::string joinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// The path without its last component ("/a/b" -> "/a", "/a" -> "/").
inline std::string parentPath(const std::string& path)
{
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

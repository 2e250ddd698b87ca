#include "ProductManifest.h"
#include "Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

constexpr gid_t kAdmin = 80;

// The target system's path of a sample's entry: /var is a link into /private.
std::string targetPath(std::string path)
{
    return path.starts_with("/private/var/") ? path.substr(std::string("/private").size()) : path;
}

bool insideOrAt(const std::string& path, const std::string& folder)
{
    return path == folder || path.starts_with(folder + "/");
}

}  // namespace

// The sample lays out each component as its packages do: every item the
// manifest says a package or the running product puts there, and nothing
// of the product that the manifest does not know.
TEST(ProductManifest, SampleHoldsWhatTheManifestInstalls)
{
    Sandbox box;
    ASSERT_TRUE(box.layOutSample("14.1"));
    const auto items = productItems();
    for (const auto& item : items) {
        if (item.entry->origin != Origin::Older) {
            EXPECT_TRUE(box.exists(item.path)) << item.path << ": in the manifest, not in the sample";
        }
    }
    // The product's own files are root:admin, folders and programs 0775,
    // other files 0664; the system's, the user's and the receipts (which go
    // by rule, not by path) are laid out otherwise or kept apart.
    for (std::filesystem::recursive_directory_iterator it(box.root()), end; it != end; ++it) {
        struct stat st;
        const std::string path = targetPath(it->path().string().substr(box.root().size()));
        if (lstat(it->path().c_str(), &st) != 0 || st.st_uid != 0 || st.st_gid != kAdmin ||
            ((st.st_mode & 07777) != 0775 && (st.st_mode & 07777) != 0664) || insideOrAt(path, kOldReceiptFolder) ||
            insideOrAt(path, kNewReceiptFolder) || it->path().filename() == ".DS_Store") {
            continue;
        }
        // An item, a folder on the way to one, or inside one that goes whole.
        const bool known = std::any_of(items.begin(), items.end(), [&](const ProductItem& item) {
            const bool whole = item.entry->removal == Removal::Delete || item.entry->removal == Removal::DeleteIfFolder;
            return insideOrAt(item.path, path) || (whole && insideOrAt(path, item.path));
        });
        EXPECT_TRUE(known) << path << ": in the sample, not in the manifest";
    }
}

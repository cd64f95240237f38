// The update checker's decisions that need no network: version order, the update folder, the
// manifest's download address and sum, and how the running copy was installed.
#include "app/update_checker.hpp"

#include "support/fixtures.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick::testing::ScopedEnv;
using tarnwick::testing::TempDir;

// Each case runs is_newer_version on a candidate and the current version. For "1.10" against
// "1.9.3" the first numbers tie at 1 and the second compare as 10 > 9, so it is newer although it
// sorts first as text. For "1..9" against "1.0.5" the empty piece leaves just 1, which counts as
// 1.0.0 and loses to 1.0.5. A current version without numbers, such as "unknown", loses to any
// candidate that has some, and 2^64 does not fit, so that candidate has no numbers at all.
TEST(UpdateVersions, NewerIsDecidedByTheFirstDifferingNumber) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"1.10", "1.9.3", true},      // numbers, not text
        {"1.9.3.0", "1.9.3", false},  // a missing number counts as 0
        {"V1.9.3", "1.9.3", false},
        {"vV2", "1.9.3", true},  // every leading v goes
        {" 1.9.4\n", "1.9.3", true},
        {"2.0-beta", "1.9.3", true},
        {"1.9.3-rc1", "1.9.3", false},  // "rc1" ends the numbers
        {"1.9.3+7", "1.9.3", true},
        {"1..9", "1.0.5", false},  // an empty piece ends them: 1
        {"beta", "1.9.3", false},
        {"beta", "beta", false},     // no numbers is never newer
        {"1.9.4", "unknown", true},  // than an unreadable current version
        {"1.9.2", "1.9.3", false},
        {"18446744073709551615", "18446744073709551614", true},
        {"18446744073709551616", "1", false},  // not a 64-bit number: none
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// update_folder takes XDG_CACHE_HOME only when it is set, non-empty and absolute, otherwise HOME,
// then USERPROFILE, each with .cache appended; with none of them the result is the relative
// .cache/tarnwick/updates. For "relative/cache" with HOME=/home/u the result is
// /home/u/.cache/tarnwick/updates.
TEST(UpdateFolder, CacheHomeOnlyWhenAbsoluteElseHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> profile;
        fs::path folder;
    };
    const Case cases[] = {
        {"/xdg", "/home/u", std::nullopt, "/xdg/tarnwick/updates"},
        {std::nullopt, "/home/u", std::nullopt, "/home/u/.cache/tarnwick/updates"},
        {"", "/home/u", std::nullopt, "/home/u/.cache/tarnwick/updates"},
        {"relative/cache", "/home/u", std::nullopt, "/home/u/.cache/tarnwick/updates"},
        {std::nullopt, std::nullopt, "/profile", "/profile/.cache/tarnwick/updates"},
        {std::nullopt, std::nullopt, std::nullopt, ".cache/tarnwick/updates"},
    };
    for (const Case& c : cases) {
        // All three variables are named every round, with std::nullopt for unset, so no value from
        // the test's own environment or an earlier case decides the folder.
        ScopedEnv env({{"XDG_CACHE_HOME", c.xdg}, {"HOME", c.home}, {"USERPROFILE", c.profile}});
        EXPECT_EQ(update_folder(), c.folder) << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

// Builds a release whose only download and sum are under the linux-deb key, so a case varies just
// the address and the sum.
config::Release release_with(std::string address, std::string sum) {
    config::Release release;
    release.version = "2.0";
    release.downloads["linux-deb"] = std::move(address);
    release.sha256["linux-deb"] = std::move(sum);
    return release;
}

// Every case must fail with its exact text, and the last check shows that refusal comes before the
// update folder under the cache is created.
TEST(UpdateDownload, AddressAndSumAreRefusedBeforeAnythingIsFetched) {
    const std::string sum(64, 'a');
    // This address is never fetched: each case that uses it fails on the kind of installation or
    // on the sum.
    const std::string good = "https://127.0.0.1:1/tarnwick/tarnwick_2.0_amd64.deb";
    struct Case {
        const char* what;
        config::Release release;
        InstallKind kind;
        std::string error;
    };
    const Case cases[] = {
        {"no package", release_with(good, sum), InstallKind::NoPackage, "No package for this kind of installation"},
        {"no download", release_with(good, sum), InstallKind::WindowsSetup, "The new version has no windows-setup download"},
        {"capitals", release_with("HTTPS://127.0.0.1:1/a.deb", sum), InstallKind::LinuxDeb,
         "The download address is not https, so it was not downloaded."},
        {"http", release_with("http://127.0.0.1:1/a.deb", sum), InstallKind::LinuxDeb,
         "The download address is not https, so it was not downloaded."},
        {"63 digits", release_with(good, std::string(63, 'a')), InstallKind::LinuxDeb,
         "The new version has no checksum for the linux-deb download, so it was not downloaded."},
        {"not hex", release_with(good, std::string(63, 'a') + "g"), InstallKind::LinuxDeb,
         "The new version has no checksum for the linux-deb download, so it was not downloaded."},
        {"trailing slash", release_with("https://127.0.0.1:1/tarnwick/", sum), InstallKind::LinuxDeb, "Bad download address"},
        {"colon", release_with("https://127.0.0.1:1/c:a.deb", sum), InstallKind::LinuxDeb, "Bad download address"},
        {"backslash", release_with("https://127.0.0.1:1/..\\a.deb", sum), InstallKind::LinuxDeb, "Bad download address"},
        {"dot dot", release_with("https://127.0.0.1:1/..", sum), InstallKind::LinuxDeb, "Bad download address"},
        {"dot", release_with("https://127.0.0.1:1/.", sum), InstallKind::LinuxDeb, "Bad download address"},
        // argv ends at a NUL: curl would fetch "https://evil.example" while "a.deb" was checked.
        {"nul", release_with(std::string("https://evil.example\0/a.deb", 27), sum), InstallKind::LinuxDeb,
         "Bad download address"},
        {"line end", release_with("https://127.0.0.1:1/a\n.deb", sum), InstallKind::LinuxDeb, "Bad download address"},
    };
    TempDir cache;
    // The cache points at a temporary folder so the final check can see whether anything was made
    // under it.
    ScopedEnv env("XDG_CACHE_HOME", cache.path().string());
    for (const Case& c : cases) {
        Case copy = c;
        // Adding a windows-setup sum leaves the missing download as the only reason the
        // WindowsSetup case can fail.
        copy.release.sha256["windows-setup"] = sum;
        auto result = download_and_install_update(copy.release, c.kind, release_public_key());
        // ASSERT keeps result.error() from being read on a success.
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
    }
    EXPECT_FALSE(fs::exists(cache / "tarnwick")) << "a refused download made its folder";
}

// expected_sha256 drops surrounding whitespace and returns the digits in the case given, not
// lowercased; a kind with no sum gives no value.
TEST(UpdateDownload, SumIsTrimmedAndTakesEitherCase) {
    const std::string digits = "0123456789abcdefABCDEF0123456789abcdef0123456789ABCDEF0123456789";
    auto padded = expected_sha256(release_with("", " \t" + digits + "\n"), "linux-deb");
    ASSERT_TRUE(padded);
    EXPECT_EQ(*padded, digits);
    EXPECT_FALSE(expected_sha256(release_with("", digits), "windows-setup")) << "a missing sum";
}

// is_package_install_at gives LinuxDeb only when the list file exists and names the executable's
// path; "/usr//bin/tarnwick" matches "/usr/bin/tarnwick" because paths compare by components.
TEST(UpdateInstallKind, OnlyThePackagedPathWithItsListIsAPackageInstall) {
    TempDir dir;
    const fs::path list = dir.write("tarnwick.list", "/usr/bin/tarnwick\n");
    struct Case {
        fs::path executable;
        fs::path list;
        InstallKind kind;
    };
    const Case cases[] = {
        {"/usr/bin/tarnwick", list, InstallKind::LinuxDeb},
        {"/usr//bin/tarnwick", list, InstallKind::LinuxDeb},  // compared by components
        {"/usr/local/bin/tarnwick", list, InstallKind::NoPackage},
        {"/usr/bin/tarnwick", dir / "missing.list", InstallKind::NoPackage},
        {"", list, InstallKind::NoPackage},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_package_install_at(c.executable, c.list), c.kind) << c.executable << " " << c.list;
    EXPECT_EQ(is_package_install(), InstallKind::NoPackage) << "the test binary is no package";
}

// The built-in values are checked only by shape: scheme, path endings and the key's PEM header.
TEST(UpdateAddresses, BuiltInAddressesAndUserAgent) {
    EXPECT_EQ(update_user_agent(), "Tarnwick-Terminal/1.9.3 (linux)");
    EXPECT_TRUE(builtin_manifest_address().starts_with("https://"));
    EXPECT_TRUE(builtin_manifest_address().ends_with("/tarnwick/latest.json"));
    EXPECT_TRUE(builtin_download_page().ends_with("/tarnwick/"));
    EXPECT_TRUE(release_public_key().starts_with("-----BEGIN PUBLIC KEY-----"));
}

}  // namespace
}  // namespace tarnwick::app

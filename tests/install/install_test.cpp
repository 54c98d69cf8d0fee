// The installed show: the programs run from directories other than the data's,
// the menu entry, icons and AppStream data that desktops read, and the manual
// pages against what the programs say they take.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/window_check.h"
#include "shell/shell.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

// The installed copy under test: the tests' own install in the build tree, or the
// prefix ZORVIK_INSTALLED names (/usr for the installed package).
std::string Prefix() {
    const char *installed = std::getenv("ZORVIK_INSTALLED");
    return installed && *installed ? installed : ZORVIK_TEST_PREFIX;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<std::string> kHeadless{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

// The options a manual page lists in its OPTIONS section: the first word of each
// tagged paragraph's tag, with roff's "\-" read as "-".
std::vector<std::string> ManOptions(const std::string &page) {
    std::istringstream in(ReadFile(page));
    std::vector<std::string> options;
    std::string line, section;
    bool tag = false;
    const std::regex option(R"(^\.B[IR]? +(-{1,2}[a-z0-9]+))");
    while (std::getline(in, line)) {
        if (line.rfind(".SH ", 0) == 0) {
            section = line.substr(4);
            continue;
        }
        std::smatch m;
        std::string plain = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        if (tag && section == "OPTIONS" && std::regex_search(plain, m, option)) {
            options.push_back(m[1]);
        }
        tag = line == ".TP";
    }
    return options;
}

std::set<std::string> Sorted(const std::vector<std::string> &v) {
    return std::set<std::string>(v.begin(), v.end());
}

std::string Joined(const std::set<std::string> &s) {
    std::string out;
    for (const std::string &x : s) {
        out += x + " ";
    }
    return out;
}

std::string ManPage(const std::string &name) {
    return std::string(ZORVIK_SOURCE_DIR) + "/packaging/man/" + name;
}

} // namespace

// Installed, the show started from / finds its pictures: the opening screen in a
// real window, and Esc ends it with status 0.
TEST(InstalledShow, OpeningScreenInAWindowStartedFromRoot) {
    CheckOpeningScreenAndEsc(Prefix() + "/games/zorvik", "/");
}

// Installed, the capture started in a folder of the user's writes its pictures
// there, byte for byte the pictures the source tree's capture makes.
TEST(InstalledCapture, WritesIntoTheCallersFolderWhatTheSourceTreeWrites) {
    TempDir here, reference;
    const std::vector<std::string> range{"--from", "0", "--to", "100", "--png"};
    std::vector<std::string> installed{Prefix() + "/games/zorvik-capture"};
    installed.insert(installed.end(), range.begin(), range.end());
    installed.push_back("out");
    RunResult run = RunProgram(installed, kHeadless, here.path(), 300);
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> source{ZORVIK_CAPTURE};
    source.insert(source.end(), range.begin(), range.end());
    source.push_back(reference.path() + "/pics");
    RunResult ref = RunProgram(source, kHeadless, ZORVIK_SOURCE_DIR, 300);
    ASSERT_EQ(ref.status, 0) << ref.err;

    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(reference.path() + "/pics")) {
        names.insert(entry.path().filename().string());
    }
    std::set<std::string> written;
    for (const auto &entry : fs::directory_iterator(here.path() + "/out")) {
        written.insert(entry.path().filename().string());
    }
    EXPECT_EQ(written, names);
    EXPECT_EQ(names.count("frame_00000.png") + names.count("frame_00100.png"), 2u);
    for (const std::string &name : names) {
        EXPECT_TRUE(ReadFile(here.path() + "/out/" + name) ==
                    ReadFile(reference.path() + "/pics/" + name))
            << name << " differs";
    }
}

// The menu entry passes desktop-file-validate without a remark, and the icon it
// names is installed.
TEST(InstalledFiles, MenuEntryValidates) {
    const std::string entry = Prefix() + "/share/applications/zorvik.desktop";
    ASSERT_TRUE(fs::exists(entry));
    RunResult r = RunProgram({"desktop-file-validate", entry}, {}, "/");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    std::smatch icon;
    std::string text = ReadFile(entry);
    ASSERT_TRUE(std::regex_search(text, icon, std::regex("\nIcon=([^\n]*)\n")));
    EXPECT_TRUE(
        fs::exists(Prefix() + "/share/icons/hicolor/256x256/apps/" + icon[1].str() + ".png"));
}

// The AppStream data passes appstreamcli validate, launches the installed menu
// entry and carries a screenshot and a description.
TEST(InstalledFiles, AppStreamDataValidates) {
    // Other programs' data may lie beside it: ours is the one launching our entry.
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(Prefix() + "/share/metainfo")) {
        if (ReadFile(e.path().string()).find(">zorvik.desktop<") != std::string::npos) {
            files.push_back(e.path());
        }
    }
    ASSERT_EQ(files.size(), 1u);
    RunResult r = RunProgram({"appstreamcli", "validate", "--no-net", files[0].string()}, {}, "/");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Validation was successful"), std::string::npos) << r.out;
    std::string text = ReadFile(files[0].string());
    std::smatch launchable;
    ASSERT_TRUE(std::regex_search(text, launchable,
                                  std::regex("<launchable type=\"desktop-id\">([^<]+)<")));
    EXPECT_TRUE(fs::exists(Prefix() + "/share/applications/" + launchable[1].str()));
    EXPECT_TRUE(std::regex_search(text, std::regex("<screenshot[^>]*>\\s*<caption>[^<]+</caption>"
                                                   "\\s*<image>https://[^<]+</image>")));
    EXPECT_TRUE(std::regex_search(text, std::regex("<description>\\s*<p>")));
}

// Every installed icon is a square PNG of its folder's size, up to 256x256, with
// transparent corners around an opaque picture.
TEST(InstalledFiles, IconsArePaintedAtTheirSizes) {
    std::set<int> sizes;
    for (const auto &e : fs::directory_iterator(Prefix() + "/share/icons/hicolor")) {
        std::string dir = e.path().filename().string();
        if (!fs::exists(e.path() / "apps/zorvik.png")) {
            continue; // another program's size
        }
        int size = std::atoi(dir.c_str());
        ASSERT_EQ(dir, std::to_string(size) + "x" + std::to_string(size));
        SDL_Surface *s = IMG_Load((e.path() / "apps/zorvik.png").c_str());
        ASSERT_NE(s, nullptr) << dir << ": " << IMG_GetError();
        EXPECT_EQ(s->w, size) << dir;
        EXPECT_EQ(s->h, size) << dir;
        ASSERT_EQ(s->format->BytesPerPixel, 4) << dir << " has no alpha";
        auto alpha = [s](int x, int y) {
            Uint32 v = static_cast<Uint32 *>(s->pixels)[y * s->pitch / 4 + x];
            Uint8 r, g, b, a;
            SDL_GetRGBA(v, s->format, &r, &g, &b, &a);
            return a;
        };
        EXPECT_EQ(alpha(0, 0), 0) << dir;
        EXPECT_EQ(alpha(size - 1, size - 1), 0) << dir;
        EXPECT_EQ(alpha(size / 2, size / 2), 255) << dir;
        SDL_FreeSurface(s);
        sizes.insert(size);
    }
    EXPECT_EQ(*sizes.rbegin(), 256);
    EXPECT_EQ(*sizes.begin(), 16);
}

// zorvik-capture(1) lists exactly the options of zorvik-capture --help.
TEST(ManPages, CaptureOptionsMatchHelp) {
    RunResult help = RunProgram({Prefix() + "/games/zorvik-capture", "--help"}, kHeadless, "/");
    ASSERT_EQ(help.status, 0) << help.err;
    std::vector<std::string> from_help;
    std::istringstream in(help.out);
    std::string line;
    const std::regex option(R"(^  (--[a-z0-9]+))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, option)) {
            from_help.push_back(m[1]);
        }
    }
    ASSERT_FALSE(from_help.empty()) << help.out;
    std::set<std::string> in_man;
    for (const std::string &o : ManOptions(ManPage("zorvik-capture.1"))) {
        if (o.rfind("--", 0) == 0) {
            in_man.insert(o);
        }
    }
    EXPECT_EQ(Joined(in_man), Joined(Sorted(from_help)));
}

// zorvik(6) lists exactly the options of the usage line the show prints for a word
// it does not know, and the show takes each of them.
TEST(ManPages, ShowOptionsMatchItsUsageLine) {
    TempDir dir;
    const std::string log = dir.path() + "/show.log";
    // The usage line does not stop the show: it is read, then the show is ended.
    int show = StartProgram({Prefix() + "/games/zorvik", "--help"}, kHeadless, "/", log);
    ASSERT_GT(show, 0);
    std::smatch usage;
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text = ReadFile(log);
        if (std::regex_search(text, usage, std::regex("Usage: \\S+ ([^\n]*)\n"))) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    StopProgram(show, 5000);
    ASSERT_FALSE(usage.empty()) << text;
    std::vector<std::string> from_usage;
    std::string words = usage[1];
    const std::regex option(R"(\[(-[a-z0-9]+)[^\]]*\])");
    for (std::sregex_iterator it(words.begin(), words.end(), option), end; it != end; ++it) {
        from_usage.push_back((*it)[1]);
    }
    ASSERT_FALSE(from_usage.empty()) << words;
    std::vector<std::string> in_man = ManOptions(ManPage("zorvik.6"));
    EXPECT_EQ(Joined(Sorted(in_man)), Joined(Sorted(from_usage)));

    for (const std::string &o : in_man) {
        std::vector<const char *> args{"zorvik", o.c_str()};
        if (words.find("[" + o + " ") != std::string::npos) {
            args.push_back("24");
        }
        const int argc = int(args.size());
        args.push_back(nullptr);
        CommandLine cl = ScanCommandLine(argc, const_cast<char **>(args.data()));
        EXPECT_EQ(cl.unrecognised, 0) << o;
    }
}

// Both manual pages format without a warning from groff.
TEST(ManPages, FormatWithoutWarnings) {
    for (const char *page : {"zorvik.6", "zorvik-capture.1"}) {
        RunResult r = RunProgram({"groff", "-man", "-Tutf8", "-ww", "-z", ManPage(page)},
                                 {"LC_ALL=C.UTF-8"}, "/");
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.err, "") << page;
    }
}

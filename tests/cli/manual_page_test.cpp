// The installed manual page keeps up with the program: every command of the table and every
// option its usage line shows is described there.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "cli/commands.hpp"

namespace varno::cli {
namespace {

// The page as a reader sees it: roff's escaped hyphens and font changes removed.
std::string manualText() {
    std::ifstream in(std::string(VARNO_SOURCE_DIR) + "/data/man/varno-cli.1");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            plain += '-';
            ++i;
        } else if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == 'f') {
            i += 2;  // \fB, \fI, \fR
        } else {
            plain += text[i];
        }
    }
    return plain;
}

TEST(ManualPage, DescribesEveryCommandAndOptionOfTheUsage) {
    const std::string page = manualText();
    ASSERT_FALSE(page.empty()) << "data/man/varno-cli.1 is missing";
    for (const Command& command : commandTable()) {
        const std::string name(command.name);
        EXPECT_TRUE(std::regex_search(page, std::regex("\\.B[IR]? \"?" + name + "[ \"]")))
            << "no entry for the command " << name;
        const std::string synopsis(command.synopsis);
        const std::regex option("(^|[ \\[|])(--?[a-z][a-z-]*)");
        for (auto it = std::sregex_iterator(synopsis.begin(), synopsis.end(), option); it != std::sregex_iterator();
             ++it) {
            const std::string word = (*it)[2];
            EXPECT_NE(page.find(word), std::string::npos) << name << " " << word << " is not described";
        }
    }
    for (const char* word : {"--help", "--version", "EXIT STATUS"}) EXPECT_NE(page.find(word), std::string::npos) << word;
}

} // namespace
} // namespace varno::cli

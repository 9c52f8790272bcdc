#include "blocklist/site_name.h"

#include "blocklist/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlentix {
namespace {

using namespace std::string_literals;

TEST(SiteName, WhatIsTypedBecomesTheHostName)
{
    struct Case {
        std::string typed;
        std::string host;
    };
    const Case cases[] = {
        {"example.com", "example.com"},
        // ASCII keeps its case.
        {"Example.COM", "Example.COM"},
        {" pad.com ", "pad.com"},
        {"\tpad.com\r\n", "pad.com"},
        {"x.com/", "x.com"},
        {"x.com.", "x.com"},
        {"vk.com:443", "vk.com"},
        {"https://x.com", "x.com"},
        {"http://b.com", "b.com"},
        {"HTTP://g.com", "g.com"},
        {"ftp://files.example.org/pub", "files.example.org"},
        {"https://www.youtube.com/watch?v=1", "www.youtube.com"},
        {"https://user:secret@mail.example.com:8443/inbox?x=1#top", "mail.example.com"},
        {"user@host.com", "host.com"},
        {"x.com?q=1", "x.com"},
        {"x.com#part", "x.com"},
        {"1.2.3.4", "1.2.3.4"},
        {"xn--80aswg.xn--p1ai", "xn--80aswg.xn--p1ai"},
        // Unicode names are stored in the ASCII form resolvers compare (UTS #46).
        {"сайт.рф", "xn--80aswg.xn--p1ai"},
        {"https://СайТ.рф/путь", "xn--80aswg.xn--p1ai"},
#ifndef _WIN32
        // Non-transitional: ß stays (Wine's IdnToAscii maps it to "ss", Windows does not).
        {"faß.de", "xn--fa-hia.de"},
#endif
        {std::string(63, 'a') + ".com", std::string(63, 'a') + ".com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        SiteName name = siteFromInput(c.typed);
        EXPECT_TRUE(name.ok()) << name.error;
        EXPECT_EQ(name.host, c.host);
        // What is stored reads back as itself.
        EXPECT_EQ(siteFromInput(name.host).host, name.host);
    }
}

TEST(SiteName, WhatIsNoHostNameIsRefusedWithItsReason)
{
    struct Case {
        std::string typed;
        std::string error;
    };
    const std::string blanks = "Адрес сайта не может содержать пробелы.";
    const Case cases[] = {
        {"", std::string(text::kNoSiteTyped)},
        {"   ", std::string(text::kNoSiteTyped)},
        {"http://", std::string(text::kNoSiteTyped)},
        {".", std::string(text::kNoSiteTyped)},
        {"a b.com", blanks},
        {"127.0.0.1 y.com", blanks},
        {"a\tb.com", blanks},
        {"b.com\nc.com", std::string(text::kSiteHasControlChars)},
        {"b.com\rc.com", std::string(text::kSiteHasControlChars)},
        {"b.com\0c.com"s, std::string(text::kSiteHasControlChars)},
        {"a=b.com", "Адрес сайта не может содержать «=»."},
        {"*.ads.com", "Адрес сайта не может содержать «*»."},
        {"#c.com", "Адрес сайта не может начинаться с «#»."},
        {"/x.com", "Адрес сайта не может начинаться с «/»."},
        {"x\\y.com", "Адрес сайта не может содержать «\\»."},
        {"[::1]", "Адрес сайта не может содержать «[»."},
        {"x.com:abc", "Адрес сайта не может содержать «:»."},
        {"a_b.com", "Адрес сайта не может содержать «_»."},
        {"a..b", "В адресе сайта не может быть пустой части между точками."},
        // A no-break space is mapped to a blank on the way to ASCII.
        {"\u00A0", "Адрес сайта «\u00A0» содержит недопустимые символы."},
        {"a\u00A0b.com", "Адрес сайта «a\u00A0b.com» содержит недопустимые символы."},
        {"b..", "В адресе сайта не может быть пустой части между точками."},
        {".a.com", "В адресе сайта не может быть пустой части между точками."},
        {"-", "Часть адреса сайта не может начинаться или заканчиваться знаком «-»."},
        {"a-.com", "Часть адреса сайта не может начинаться или заканчиваться знаком «-»."},
        {"http://LocalHost:8080/", "Имя «LocalHost» — это сам компьютер, его не блокируют."},
#ifndef _WIN32
        // Wine's IdnToAscii lets symbols through; Windows and libidn2 do not.
        {"сайт★.рф", "Адрес сайта «сайт★.рф» содержит недопустимые символы."},
#endif
        {std::string(64, 'a') + ".com", "Часть адреса сайта «aaaaaaaaaaaaaaaaaaaa»... длиннее 63 символов."},
        {std::string(50, 'a') + "." + std::string(50, 'b') + "." + std::string(50, 'c') + "." +
             std::string(50, 'd') + "." + std::string(50, 'e') + ".com",
         "Адрес сайта длиннее 253 символов."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        SiteName name = siteFromInput(c.typed);
        EXPECT_FALSE(name.ok());
        EXPECT_EQ(name.error, c.error);
        EXPECT_EQ(name.host, "");
    }
}

TEST(SiteName, ShownInUnicodeStoredInAscii)
{
    EXPECT_EQ(siteForDisplay("xn--80aswg.xn--p1ai"), "сайт.рф");
    EXPECT_EQ(siteForDisplay("www.XN--80aswg.xn--p1ai"), "www.сайт.рф");
    EXPECT_EQ(siteForDisplay("Example.COM"), "Example.COM");
    // A label that only looks like punycode is shown as it is stored.
    EXPECT_EQ(siteForDisplay("xn--.com"), "xn--.com");
    EXPECT_EQ(siteForDisplay("a=b"), "a=b");

    EXPECT_EQ(asciiSite("сайт.рф"), "xn--80aswg.xn--p1ai");
    EXPECT_EQ(asciiSite(" сайт.рф "), "xn--80aswg.xn--p1ai");
    EXPECT_EQ(asciiSite(" a.com"), " a.com");
    EXPECT_EQ(asciiSite("не сайт"), "не сайт");
}

} // namespace
} // namespace vorlentix

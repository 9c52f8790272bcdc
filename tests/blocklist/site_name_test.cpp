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
        {"1.2.3.com", "1.2.3.com"},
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
        {"user@", std::string(text::kNoSiteTyped)},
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
        {"a[b.com", "Адрес сайта не может содержать «[»."},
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

TEST(SiteName, AddressesAreRefused)
{
    // A hosts line maps names; for an address it blocks nothing.
    struct Case {
        std::string typed;
        std::string shown;
    };
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"http://1.2.3.4:8080/x", "1.2.3.4"},
        {"127.1", "127.1"},
        {"0x7f000001", "0x7f000001"},
        {"10.0.0.1.", "10.0.0.1"},
        {"example.123", "example.123"},
        {"[::1]", "[::1]"},
        {"https://[2001:db8::1]:443/", "[2001:db8::1]"},
        {"::1", "::1"},
        {"fe80::1", "fe80::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        const SiteName name = siteFromInput(c.typed);
        EXPECT_EQ(name.error, "«" + c.shown + "» — это IP-адрес. Файл hosts блокирует только имена сайтов.");
        EXPECT_EQ(name.host, "");
    }
    EXPECT_TRUE(siteFromInput("0x.example.com").ok());
    EXPECT_TRUE(siteFromInput("1.2.3.4.example").ok());
}

TEST(SiteName, TheMachinesOwnNamesAreRefused)
{
    const std::vector<std::string> own{"mybox", "mybox.home.lan"};
    for (const char* typed : {"mybox", "MyBox", "http://mybox.home.lan/"}) {
        SCOPED_TRACE(typed);
        const SiteName name = siteFromInput(typed, own);
        EXPECT_FALSE(name.ok());
        EXPECT_NE(name.error.find("это сам компьютер"), std::string::npos) << name.error;
    }
    EXPECT_TRUE(siteFromInput("mybox.com", own).ok());
}

// Rows of older lists hold whatever was typed then. Only a site whose hosts line the reader
// reads back as that same site may be written; the rest are named with the reason.
TEST(SiteName, StoredSitesKeepTheSiteRuleOrSayWhy)
{
    const std::vector<std::string> own{"mybox"};
    struct Case {
        std::string stored;
        std::string problem; // empty: writable
    };
    const Case cases[] = {
        {"a.com", ""},
        {" a.com ", ""},
        {"Example.COM", ""},
        {"сайт.рф", ""},
        {"xn--80aswg.xn--p1ai", ""},
        {"xn--a.com", ""}, // an odd label, but one name: it blocks what it says
        {"a.com b.com", "Адрес сайта не может содержать пробелы."},
        {"e.com\tf.com", "Адрес сайта не может содержать пробелы."},
        {"c.com#x", "«c.com#x» — не имя сайта. Имя сайта в нём: «c.com»."},
        {"http://a.com", "«http://a.com» — не имя сайта. Имя сайта в нём: «a.com»."},
        {"a.com.", "«a.com.» — не имя сайта. Имя сайта в нём: «a.com»."},
        {"*.ads.com", "Адрес сайта не может содержать «*»."},
        {"localhost", "Имя «localhost» — это сам компьютер, его не блокируют."},
        {"MYBOX", "Имя «MYBOX» — это сам компьютер, его не блокируют."},
        {"1.2.3.4", "«1.2.3.4» — это IP-адрес. Файл hosts блокирует только имена сайтов."},
        {"n\0ul.com"s, std::string(text::kSiteHasControlChars)},
        {"", std::string(text::kNoSiteTyped)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored));
        EXPECT_EQ(isWritableSite(c.stored, own), c.problem.empty());
        EXPECT_EQ(storedSiteProblem(c.stored, own), c.problem);
    }
}

// The list shows a name as a browser would and as `remove` finds it again: the Unicode
// form only where typing it gives back the same name and no label mixes look-alike scripts.
TEST(SiteName, ShownFormsNameTheSameSite)
{
    struct Case {
        std::string stored;
        std::string shown;
    };
    const Case cases[] = {
        {"xn--80aswg.xn--p1ai", "сайт.рф"},
        // Decodes to a control character (U+0080): shown as stored.
        {"xn--a.com", "xn--a.com"},
        // "pаypal" with a Cyrillic «а» looks like paypal.com: shown in ASCII, as browsers do.
        {"xn--pypal-4ve.com", "xn--pypal-4ve.com"},
        {"paypal.com", "paypal.com"},
        // One script a label: Cyrillic and Latin side by side in different labels.
        {"xn--80aswg.com", "сайт.com"},
        {"n\0ul.com"s, "n\\x00ul.com"},
        {"a\x7F.com", "a\\x7F.com"},
#ifndef _WIN32
        // A symbol is no letter: typed back it is refused (Wine's IDN lets it through).
        {"xn--i-7iq.ws", "xn--i-7iq.ws"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored));
        const std::string shown = siteForDisplay(c.stored);
        EXPECT_EQ(shown, c.shown);
        // What has no printable form is found by what the list prints (the command line's test).
        if (shown != c.stored && shown.find("\\x") == std::string::npos) {
            const SiteName back = siteFromInput(shown);
            EXPECT_TRUE(back.ok()) << back.error;
            EXPECT_TRUE(sameHostName(back.host, c.stored)) << back.host;
        }
    }
}

} // namespace
} // namespace vorlentix

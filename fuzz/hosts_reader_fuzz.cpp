// The hosts reader: any bytes decode, and decode alike once written back in the encoding
// found; every site it gives is one host name that is not localhost or the machine's own,
// and the writer's merge of the file is stable (writing again changes nothing, so repeated
// writes never grow the file).
#include "fuzz_check.h"

#include "blocklist/block_writer.h"
#include "blocklist/hosts_reader.h"
#include "blocklist/site_name.h"
#include "blocklist/text_file.h"

using namespace vorlentix;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::vector<std::string> own{"myhost", "myhost.example.org"};
    HostsReading reading;
    reading.lst = decodeText(std::string(fuzz::text(data, size)));
    // Written back in the encoding it was read in, the file reads back the same way: what
    // looks like a byte-order mark, or is one, never flips the reading of the next start.
    const TextLines again = decodeText(encodeText(reading.lst.lines, reading.lst.encoding, "\r\n"));
    fuzz::check(again.encoding == reading.lst.encoding && again.lines.toVector() == reading.lst.lines.toVector(),
                "a file written back in its encoding reads back alike");
    parseHostsLines(reading, own);
    fuzz::check(reading.entries.size() == reading.hostList.size(), "one row per site");
    for (std::string_view site : reading.hostList) {
        fuzz::check(isHostName(site), "a site is one host name");
        fuzz::check(!isLocalhostName(site) && !sameHostName(site, "myhost"), "localhost and own names are no sites");
    }

    const StringList program = StringList::of({"127.0.0.1 a.com", "127.0.0.1 xn--80aswg.xn--p1ai"});
    const StringList once = composeHostsFile(reading.lst.lines, kApplyHeader, program, own);
    const StringList twice = composeHostsFile(once, kApplyHeader, program, own);
    fuzz::check(once.toVector() == twice.toVector(), "a second write changes nothing");
    // What is written reads back as the program's sites, in their order.
    HostsReading back;
    back.lst = decodeText(encodeText(once, reading.lst.encoding, "\r\n"));
    parseHostsLines(back, own);
    fuzz::check(back.hostList.toVector() == std::vector<std::string>{"a.com", "xn--80aswg.xn--p1ai"},
                "the written file blocks exactly the program's sites");
    return 0;
}

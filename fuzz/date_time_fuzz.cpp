// Block-until texts: any text reads or throws ConversionError, in every date order; what
// reads is a real calendar moment, its formatted text reads back as the same minute, and
// its stored text (the one written back) as the same moment in every format.
#include "fuzz_check.h"

#include "blocklist/date_time.h"

using namespace vorlentix;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    static const DateFormat formats[] = {
        {DateFormat::Order::DayMonthYear, ".", ":"},
        {DateFormat::Order::MonthDayYear, "/", ":"},
        {DateFormat::Order::YearMonthDay, "-", ":"},
        {DateFormat::Order::YearMonthDay, "年", "時"},
    };
    for (const DateFormat& format : formats) {
        for (auto read : {&parseDateTime, &readBlockUntil}) {
            try {
                const LocalDateTime value = read(text, format);
                fuzz::check(isValidDate(value.year, value.month, value.day), "a real date");
                fuzz::check(value.hour < 24 && value.minute < 60 && value.second < 60, "a real time");
                LocalDateTime minute = value;
                minute.second = 0;
                fuzz::check(parseDateTime(formatBlockUntil(value, format), format) == minute,
                            "the formatted text reads back");
                if (const auto stored = restoredBlockUntil(text, format))
                    for (const DateFormat& other : formats)
                        fuzz::check(readBlockUntil(*stored, other) == readBlockUntil(text, format),
                                    "the stored text reads back as the same moment");
            } catch (const ConversionError&) {
            }
        }
        try {
            parseTime(text, format);
        } catch (const ConversionError&) {
        }
    }
    return 0;
}

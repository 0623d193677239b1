import QtQuick
import QtTest
import Brevanto

TestCase {
    name: "Formatting"

    function initTestCase() {
        L10n.setPreference("en")
    }

    function test_durationsAndDatesFromQml() {
        compare(Formatting.durationText(59.9), "0:59")
        compare(Formatting.durationText(3600), "1:00:00")

        // English with the desktop's region: "2:05 PM" or "14:05", "Mar 5, 2025" or "5 Mar 2025".
        const moment = new Date(2025, 2, 5, 14, 5) // local time
        const time = Formatting.dateText(moment, Formatting.Omitted, Formatting.Shortened)
        verify(/^(2|14):05/.test(time) && time.indexOf("Mar") < 0, time)
        const full = Formatting.dateText(moment, Formatting.Abbreviated, Formatting.Shortened)
        verify(/Mar/.test(full) && /2025/.test(full) && /:05/.test(full), full)
        const day = Formatting.dateText(moment, Formatting.Abbreviated, Formatting.Omitted)
        verify(/Mar/.test(day) && !/:05/.test(day), day)
    }

    function test_languageOptions() {
        const options = Formatting.meetingLanguageOptions
        compare(options.length, 32)
        compare(options[0].code, "auto")
        compare(options[0].name, "Auto-detect")
        compare(options[3].name, "German")
    }
}

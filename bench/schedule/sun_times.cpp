// cp290's sunrise and sunset for sun_accuracy.py: reads lines "sunrise|sunset YYYY-MM-DD
// LATITUDE LONGITUDE" and prints, for each, the minutes after UTC midnight of the date, or "day"
// or "night" where the sun does not set or does not rise: the answers tests/schedule/
// sun_oracle.py gives from ephem, in its form.
#include "tool/schedule/sun.h"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    using namespace halvo::schedule;
    std::string kind, word;
    double latitude = 0, longitude = 0;
    int line = 0;
    while (std::cin >> kind >> word >> latitude >> longitude) {
        ++line;
        const auto date = DATE_OF(word);
        if ((kind != "sunrise" && kind != "sunset") || !date) {
            std::fprintf(stderr, "halvo_sun_times: line %d: not sunrise|sunset DATE LAT LON\n",
                         line);
            return 2;
        }
        Polar polar = Polar::NONE;
        const auto minutes = SUN_UTC_MINUTES(kind == "sunrise" ? Sun::SUNRISE : Sun::SUNSET, *date,
                                             {latitude, longitude}, polar);
        if (minutes)
            std::printf("%.4f\n", *minutes);
        else
            std::printf("%s\n", polar == Polar::DAY ? "day" : "night");
    }
    return 0;
}

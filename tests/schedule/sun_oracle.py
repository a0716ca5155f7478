#!/usr/bin/python3
"""Sunrise and sunset by Debian's python3-ephem, to hold cp290's own calculation against.

Reads lines "sunrise|sunset YYYY-MM-DD LATITUDE LONGITUDE" (degrees, north and east positive)
and prints one line for each: the event's minutes after UTC midnight of the date (below 0 or
past 1440 where it falls on the day either side), or "day" / "night" where the sun does not set
or does not rise.

The event is the one cp290 means: the sunrise before the day's solar noon (the sun's upper
transit nearest 12:00 local mean time) and the sunset after it, the instant the sun's upper limb
stands 34' below the sea-level horizon. Ephem takes the sun's radius at its distance of the day
and the observer's parallax; with pressure 0 it adds no refraction of its own, so the 34' is
the whole of it.

Where ephem's search lands more than half a day from noon (on the last day the sun grazes the
horizon, before it stays up or down) the event is not clear: the script says which line and
fails, so that a table of cases holds only days whose events are well defined. With
--say-unclear it prints "unclear" for that line instead and goes on.
"""

import sys

import ephem


def event(kind, date, latitude, longitude):
    observer = ephem.Observer()
    observer.lat = ephem.degrees(latitude)
    observer.lon = ephem.degrees(longitude)
    observer.elevation = 0
    observer.pressure = 0
    observer.horizon = "-0:34"
    sun = ephem.Sun()
    midnight = ephem.Date(date.replace("-", "/"))
    mean_noon = midnight + 0.5 - float(longitude) / 360
    noon = observer.next_transit(sun, start=mean_noon - 0.25)
    try:
        if kind == "sunrise":
            at = observer.previous_rising(sun, start=noon, use_center=False)
        elif kind == "sunset":
            at = observer.next_setting(sun, start=noon, use_center=False)
        else:
            raise ValueError("not sunrise or sunset: " + kind)
    except ephem.AlwaysUpError:
        return "day"
    except ephem.NeverUpError:
        return "night"
    if abs(at - noon) >= 0.5:
        raise Unclear("no clear %s on %s at %s, %s" % (kind, date, latitude, longitude))
    return "%.4f" % ((at - midnight) * 1440)


class Unclear(Exception):
    pass


def main():
    say_unclear = sys.argv[1:] == ["--say-unclear"]
    if sys.argv[1:] and not say_unclear:
        sys.exit("usage: sun_oracle.py [--say-unclear] < QUERIES")
    for number, line in enumerate(sys.stdin, 1):
        try:
            kind, date, latitude, longitude = line.split()
            print(event(kind, date, latitude, longitude))
        except Unclear as error:
            if not say_unclear:
                sys.exit("sun_oracle: line %d: %s" % (number, error))
            print("unclear")
        except ValueError as error:
            sys.exit("sun_oracle: line %d: %s" % (number, error))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# The default plon_config.ini, written from the table of its 31 settings: for
# every key in byte order its comment line, "key=value" and an empty line.
#   plon_config_golden.py OUT
import sys

ROWS = [
    ("bitrate.client.fixed.download", "-1",
     ";LOCAL, negative means bitRate will change by bitRate control, otherwise use fixed bitrate, kbps"),
    ("bitrate.client.fixed.upload", "-1",
     ";LOCAL, negative means bitRate will change by bitRate control, otherwise use fixed bitrate, kbps"),
    ("bitrate.control.enable", "1",
     ";LOCAL, 0 means disable bitRate control, 1 means enable"),
    ("bitrate.max.recv.bwe", "1000000",
     ";LOCAL, the actor's upload bitrate can not larger than this value only if it's negative, kbps"),
    ("bitrate.max.send.bwe", "1000000",
     ";LOCAL, the actor's download bitrate can not larger than this value only if it's negative, kbps"),
    ("bitrate.min.recv.bwe", "100",
     ";LOCAL, the actor's upload bitrate can not larger than this value only if it's negative, kbps"),
    ("bitrate.min.send.bwe", "100",
     ";LOCAL, the actor's download bitrate can not larger than this value only if it's negative, kbps"),
    ("fec.audio.enable", "1",
     ";SERVER, 0 means disable audio's FEC protection, 1 means enable"),
    ("fec.video.enable", "1",
     ";SERVER, 0 means disable video's FEC protection for T0, 1 means enable"),
    ("nack.high.rtt.threshold", "600",
     ";LOCAL, NACK will not be sent when the RTT is large than nack_high_rtt_threshold ms"),
    ("nack.history.enable", "1",
     ";LOCAL, 0 means disable sending packets storage for NACK, 1 means enable"),
    ("nack.history.time", "600",
     ";LOCAL,NACK will not be sent when the packet received time is nack_history_time ms before"),
    ("nack.request.enable", "1",
     ";LOCAL, 0 means disable NACK request, 1 means enable"),
    ("overusing.init.capacity.slope", "%.3f" % 0.015625,
     ";CLIENT, Slope of init capacity"),
    ("overusing.min.frame.period.len", "4",
     ";CLIENT, min frame period history len"),
    ("overusing.threshold.counter", "2",
     ";CLIENT, threshold of counter, if count larger than it, sender need to take action"),
    ("overusing.threshold.detector", "%.3f" % 50,
     ";CLIENT, threshold of overusing detector, larger means more sensitive"),
    ("overusing.threshold.time", "100",
     ";CLIENT, threshold of time, if delta time larger than it, count plus one"),
    ("profile.video.quality.layer", "0",
     ";SERVER, video quality, 0 means JuniorVideoProfile, 1 means MiddleVideoProfile, 2 means HighVideoProfile"),
    ("screen.key.period", "0",
     ";SERVER, screen share key period in millisecond"),
    ("server.report.period", "2000",
     ";SERVER, server report period in millisecond, set 0 to turn off"),
    ("upbandwidth.detect.close.threshold", "90",
     ";LOCAL, send redundant packets to percent UPBANDWIDTH_DETECT_CLOSE_THRESHOLD of the TMMBR"),
    ("upbandwidth.detect.enable", "1",
     ";LOCAL, 0 means disable send bandwidth detection, 1 means enable"),
    ("upbandwidth.detect.max.time", "30000",
     ";LOCAL, one detection largest continue time"),
    ("upbandwidth.first.detect.interval", "30000",
     ";LOCAL, first detection largest continue time"),
    ("upbandwidth.first.detect.max.bitrate", "1200000",
     ";LOCAL, the smallest bitRate threshold of first detection"),
    ("upbandwidth.large.detect.interval", "30000",
     ";LOCAL, the interval between two detection when TMMBR is not dropped"),
    ("upbandwidth.small.detect.interval", "30000",
     ";LOCAL, the interval between two detection when TMMBR is dropped"),
    ("version", "4",
     ";config file only be valid when the version is correct"),
    ("video.key.period", "0",
     ";SERVER, video key period in millisecond"),
    ("video.max.slevel.decrease", "4",
     ";SERVER, max spatial level decrease: from clientreq to validreq. 0-3: 0 means no decrease"),
]


def main():
    assert len(ROWS) == 31 and len({k for k, _, _ in ROWS}) == 31
    text = "".join("%s\n%s=%s\n\n" % (comment, key, value)
                   for key, value, comment in sorted(ROWS, key=lambda r: r[0].encode()))
    with open(sys.argv[1], "wb") as f:
        f.write(text.encode())


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the mme.ini that the media engine core must produce for a device
model, from the provisioning tables: mme_ini_golden.py MODEL OUT."""
import sys

GENERAL = [
    ('audio.aec.delay', '0', 'AEC delay in ms, if set as positive number, sde/normal aec will use it'),
    ('audio.aec.enable', 'On', 'AEC enable selection, available values are On, Off.'),
    ('audio.aec.mode', 'Adaptive-Sde', 'AEC mode selection, available values are Normal, OS,AES, Adaptive-Fde,Adaptive-Sde.'),
    ('audio.aes.param', '0', 'AES'),
    ('audio.agc.enable', 'On', 'AGC enable of nearend, available values are On, Off.'),
    ('audio.agc.mode', 'Fixed', 'AGC mode of nearend, available values are Analog, OS, Digital, Fixed.'),
    ('audio.agc.target', '3', 'Target volume of nearend AGC in -dBov.'),
    ('audio.anr.enable', 'Off', 'ANR enable of nearend selection, available values are On, Off'),
    ('audio.anr.mode', 'Low', 'ANR mode of nearend selection, available values are Low, Mid, High, VeryHigh'),
    ('audio.asc.mode', 'Off', 'AEC SelfCancellation mode selection, available values are On, Auto, Off.'),
    ('audio.codec', 'opus', 'Default codec used, available value are PCMU, PCMA, G729, iLBC, AMR'),
    ('audio.nack', '0', '1 to enable NACK, 0 to disable.'),
    ('audio.red', '1', '1 to enable RED, 0 to disable.'),
    ('audio.rtcp', '1', '1 to enable RTCP in audio stream, 0 to disable.'),
    ('audio.rtcp.mux', '1', '1 to enable RTCP multiplexing RTP port, 0 to disable.'),
    ('audio.rx_agc.enable', 'Off', 'AGC enable of farend, available values are On, Off'),
    ('audio.rx_agc.mode', 'Fixed', 'AGC mode of farend, available values are Fixed, Adaptive.'),
    ('audio.rx_agc.target', '3', 'Target volume of farend AGC in -dBov.'),
    ('audio.rx_anr.enable', 'Off', 'ANR enable of farend selection, available values are On, Off'),
    ('audio.rx_anr.mode', 'Low', 'ANR mode of farend selection, available values are Low, Mid, High, VeryHigh'),
    ('audio.spk', '1', '1 for using speaker by default, 0 for otherwise'),
    ('audio.spk.scale', '0', 'Speaker volume scaling value in dB, form (-10) to (10), 0 for no scaling.'),
    ('audio.sts.mode', 'Off', 'AEC SingletalkSupp mode selection, available values are On, Auto, Off.'),
    ('audio.vad.enable', 'Off', 'VAD enable selection, available values are On, Off'),
    ('audio.vad.mode', 'Normal', 'VAD mode selection, available values are Normal, Low, Mid, High'),
    ('nego.recv.br.max', '2000', None),
    ('nego.recv.br.min', '30', None),
    ('nego.recv.fr', '30', None),
    ('nego.recv.height', '480', None),
    ('nego.recv.width', '640', 'Following parameters are used be negotiation with peer, including image size, bitrate and frame rate.'),
    ('nego.send.br.max', '2000', None),
    ('nego.send.br.min', '30', None),
    ('nego.send.fr', '30', None),
    ('nego.send.size', '2088960', None),
    ('video.ars', '1', '1 to enable auto bitrate selection, 0 to disable. Also, you must set following 4 parameters with minimum and maximum bitrate in bps, minimum and maximum frame rate in fps.'),
    ('video.ars.bem', '1', '1 to enable bandwidth efficient mode, 0 to disable.'),
    ('video.ars.br.max', '2000000', None),
    ('video.ars.br.min', '0', None),
    ('video.ars.br.ref', '150', None),
    ('video.ars.br.start', '0', None),
    ('video.ars.cpu.ctrl', '0', '1 to enable CPU load control, 0 to disable.'),
    ('video.ars.cpu.ctrl.target', '80', 'The target CPU consumption in percenage of CPU load control.'),
    ('video.ars.fr.ctrl', '1', '1 to enable frame rate control, 0 to disable.'),
    ('video.ars.fr.max', '30', None),
    ('video.ars.fr.min', '1', None),
    ('video.ars.mode', 'Clear', 'Clear to prefer spatial quality, Fluent to prefer temporal quality.'),
    ('video.ars.resize', '1', '1 to enable frame size control, 0 to disable.'),
    ('video.bright.enhancement', '0', '1 to enable brightness enhancement, 0 to disable.'),
    ('video.cam.angle', '0', 'Camera rotation angle in degrees, available values are 0, 90, 180, 270.'),
    ('video.codec', 'H264-SVC', 'Default codec used, available value are VP8, H264'),
    ('video.color.enhancement', '0', '1 to enable color enhancement, 0 to disable.'),
    ('video.contrast.enhancement', '0', '1 to enable contrast enhancement, 0 to disable.'),
    ('video.error.conceal', '0', '1 to enable error conceal, 0 to disable.'),
    ('video.fir', '1', '1 to enable full intra rquest mode, 0 to disable.'),
    ('video.key.interval', '0', 'Keyframe interval in milliseconds.'),
    ('video.key.repeat', '0', 'Keyframe repeat count at starting.'),
    ('video.nack', '1', '1 to enable NACK, 0 to disable.'),
    ('video.nack.high.rtt', '300', 'high rtt threshold value for hybrid protection when nack and fec are both enabled.'),
    ('video.nack.low.rtt', '30', 'low rtt threshold value for hybrid protection when nack and fec are both enabled.'),
    ('video.red', '1', '1 to enable FEC/RED, 0 to disable.'),
    ('video.ref.pic.sel', '1', '1 to enable reference picture selection mode, 0 to disable.'),
    ('video.rtcp', '1', '1 to enable RTCP in video stream, 0 to disable.'),
    ('video.rtcp.mux', '1', '1 to enable RTCP multiplexing RTP port, 0 to disable.'),
    ('video.small_nalu', '1', '1 to enable H264 small nalu mode, 0 to disable.'),
    ('video.tmmbr', '1', '1 to enable TMMBR, 0 to disable.'),
]

IOS = [("audio.aec.mode", "Adaptive-Sde")]

IPOD4 = [("audio.codec", "PCMU"), ("nego.recv.width", "288"), ("nego.recv.height", "192"),
         ("nego.recv.fr", "9"), ("nego.send.size", "55000"), ("nego.send.fr", "9")]
IPOD5 = [("nego.recv.width", "352"), ("nego.recv.height", "200"), ("nego.recv.fr", "20"),
         ("nego.send.size", "150000"), ("nego.send.fr", "20")]
IPHONE4S = [("audio.aec.mode", "OS"), ("nego.recv.width", "312"), ("nego.recv.height", "208"),
            ("nego.recv.fr", "15"), ("nego.send.size", "150000"), ("nego.send.fr", "15")]
IPAD = [("audio.codec", "PCMU"), ("nego.recv.width", "320"), ("nego.recv.height", "240"),
        ("nego.recv.fr", "10"), ("nego.send.size", "80000"), ("nego.send.fr", "10")]
IPAD2 = [("nego.recv.width", "320"), ("nego.recv.height", "240"), ("nego.recv.fr", "15"),
         ("nego.send.size", "200000"), ("nego.send.fr", "15")]
IPAD7 = [("audio.aec.mode", "Adaptive-Sde")]

DEVICES = [("iPod4,*", IPOD4), ("iPod5,*", IPOD5), ("iPhone3,*", IPOD4), ("iPhone4,*", IPHONE4S),
           ("iPad1,*", IPAD), ("iPad2,1", IPAD2), ("iPad2,2", IPAD2), ("iPad2,3", IPAD2),
           ("iPad2,4", IPAD2), ("iPad3,3", IPAD2), ("iPad3,1", IPAD2), ("iPad3,2", IPAD2),
           ("iPad7", IPAD7)]


def matches(pattern, text):
    for i, ch in enumerate(pattern):
        if ch == "*":
            return True
        if i >= len(text) or text[i] != ch:
            return False
    return True


def section(name, items):
    out = "\r\n[%s]\r\n" % name
    for item in items:
        key, value = item[0], item[1]
        comment = item[2] if len(item) > 2 else None
        if comment is not None:
            out += "\r\n;%s\r\n" % comment
        out += "%s=%s\r\n" % (key, value)
    return out + "\r\n"


def build(model):
    text = "[Korvane]\r\n\r\n;Korvane MME Config Version\r\nversion=51\r\n"
    text += section("General", sorted(GENERAL, key=lambda r: r[0].encode()))
    text += section("iOS", IOS)
    for pattern, table in DEVICES:
        if matches(pattern, model):
            text += section(model, table)
            break
    return text.encode()


if __name__ == "__main__":
    with open(sys.argv[2], "wb") as f:
        f.write(build(sys.argv[1]))

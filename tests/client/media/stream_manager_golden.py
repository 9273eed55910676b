#!/usr/bin/python3
"""Expected engine call logs of the stream manager's channel openings.

Reads one JSON case a line (argv[1]): the kind of channel, the profile's
values the steps take and the double's answers; writes for each case a line
"== <name>" followed by the calls the steps make, one a line, in the
engine double's notation (tests/support/mme_double/mme_double.h), to argv[2].
The step lists below are the channels' opening orders, written down apart
from the C++ code."""
import json
import struct
import sys


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def g(x):
    return '%g' % x


def b(v):
    return '1' if v else '0'


class Log:
    def __init__(self, fail):
        self.lines = []
        self.fail = fail or {}
        self.counted = 0

    def call(self, name, *args, counted=True):
        self.lines.append('%s(%s)' % (name, ','.join(str(a) for a in args)))
        r = self.fail.get(name, 0)
        if counted:
            self.counted |= r
        return r


def q(s):
    return 'null' if s is None else '"%s"' % s


def mvc_codec(pt, name, ptime, bps):
    # the double's codec: sampling rate 16000, the fields the steps set
    return '{pt=%d,name=%s,rate=16000,ptime=%d,bps=%d}' % (pt, name, ptime, bps)


def voice(c, log):
    ch = 1
    a = c['audio']
    if a['srtp'] != 0 and a['keylen'] < 30:
        return  # refused before anything opens
    if log.call('Mvc_OpenEL', 'fn', 'p', 0, 'p', counted=False) != 0:
        return
    if log.call('Mvc_IndicateAudioLevel', ch, 1, 0, 0, counted=False) != 0:
        log.call('Mvc_Close', ch, counted=False)
        return
    log.call('Mvc_TptEnableNack', ch, 0)
    log.call('Mvc_ArsEnable', ch, 0)
    if a['dpt'] > 0:
        log.call('Mvc_GetCdc', ch, q('telephone-event'), 'p')
        log.call('Mvc_SetCdc', ch, mvc_codec(a['dpt'], 'telephone-event', 20, 24000))
    log.call('Mvc_GetCdc', ch, q(a['cdc']), 'p')
    log.call('Mvc_SetCdc', ch, mvc_codec(a['pt'], a['cdc'], a['pkttime'], a['cdckbr'] * 1000))
    log.call('Mvc_SetSendPayload', ch, a['pt'])
    log.call('Mvc_RedEnable', ch, 0, a['rpt'])
    log.call('Mvc_RtcpEnable', ch, 0)
    log.call('Mvc_KelvraRegister', ch, 1)
    if a['srtp'] != 0:
        suite = 1 if a['srtp'] == 1 else 3
        for n in ('Mvc_SrtpSetSend', 'Mvc_SrtpSetRecv'):
            log.call(n, ch, suite, 30, 1, 20, 10, 'key[30]', 3, 3, counted=False)
        log.call('Mvc_SrtpEnableSend', ch, 1, counted=False)
        log.call('Mvc_SrtpEnableRecv', ch, 1, counted=False)
    if c['local']:
        if a['srtp'] != 0:
            log.call('Mvc_ResetSsrcOnSeqWrap', ch, 1, counted=False)
        log.call('Mvc_DspSetVadMode', ch, 2)
        log.call('Mvc_DspSetVadEnable', ch, 0)
        log.call('Mvc_SetPlay', ch, 0)
        log.call('Mvc_SetRecv', ch, 0)
        log.call('Mvc_DspSetAnrMode', 2)
    else:
        if c['jitterMax'] > 0:
            log.call('Mvc_JitbufSetParmX', ch, c['jitterDelay'], c['jitterMax'], counted=False)
        if a['dpt'] == 0:
            log.call('Mvc_DtmfEnableInbandDetection', ch, 1)
        log.call('Mvc_SetSend', ch, 0)
        log.call('Mvc_SetRec', ch, 0)
        log.call('Mvc_SetPlay', ch, 1)
        log.call('Mvc_SetRecv', ch, 1)
        log.call('Mvc_SetAudioPlayMark', ch, 1, 'null', 0)
    if log.counted != 0:
        log.call('Mvc_Close', ch, counted=False)


class Video:
    """The codec steps the camera and screen channels share."""

    def __init__(self, c, log):
        self.c = c
        self.log = log
        self.kind_h264 = 0  # decided once per manager

    def layers_text(self, layers):
        return ''.join(',L%d=%dx%d@%s:%d' % (i, w, h, g(f), br) for i, (w, h, f, br) in enumerate(layers))

    def codec(self, pt, name, bps, top, qp, prof, svc, t, s, layers):
        fps, w, h = (int(top[2]), top[0], top[1]) if top else (0, 0, 0)
        return ('{pt=%d,name=%s,bps=%d,fps=%d,w=%d,h=%d,qp=%d-%d,prof=%d,svc=%d,t=%d,s=%d%s,impl=%s,speed=%s}'
                % (pt, name, bps, fps, w, h, qp[0], qp[1], prof, svc, t, s, self.layers_text(layers[:s]),
                   self.c['impl'], self.c['speed']))

    def target(self, name, opts, flag):
        kind = 1
        if name == 'H265':
            kind = 4
        elif name == 'AV1':
            kind = 2
        elif name == 'H264-SVC':
            if self.kind_h264 == 0:
                self.kind_h264 = 1
                if self.c['impl'].lower() != 'openh264':
                    self.log.call('Mvd_CdcIsSupported2', q('H264-SVC'), q('x264'), 'null', 'p', 'p',
                                  counted=False)
                    if self.c['x264Enc']:
                        self.kind_h264 = 3
            kind = self.kind_h264
        ratio = self.c['ratios'][str(kind)] if kind != 1 else 1.0
        layers = []
        for (w, h, f, br) in opts['layers'][:opts['s']]:
            layers.append((w, h, f, br if kind == 1 else int(f32(f32(ratio) * f32(br)))))
        total = None if kind == 1 else sum(l[3] for l in layers)
        return layers, total

    def codecs(self, ch, e, opts, screen, as_screen):
        log = self.log
        top = opts['layers'][opts['s'] - 1] if opts['s'] > 0 else None
        r = log.call('Mvd_GetCdc', ch, q(e['cdc']), 'p', counted=screen)
        if not screen and r != 0:
            return None, r
        qp = (18, 42) if (not screen and not as_screen and self.c['tors'] == 1) else (0, 0)
        svc, t, s, layers, bps = 0, 0, 0, [], opts['total']
        if e['cdc'] == 'H264-SVC':
            layers, total = self.target('H264-SVC', opts, screen or as_screen)
            svc, t, s = 1, opts['t'], opts['s']
            if total is not None:
                bps = total
        log.call('Mvd_SetCdc', ch, self.codec(e['pt'], e['cdc'], bps, top, qp, 100, svc, t, s, layers))
        log.call('Mvd_GetCdc', ch, q(e['cdc']), 'p')
        send = e['pt']
        if e['pcdc']:
            log.call('Mvd_GetCdc', ch, q(e['pcdc']), 'p', counted=False)
            log.call('Mvd_CdcIsSupported', q(e['pcdc']), 'p', 'p', counted=False)
            svc, t, s, layers, bps = 0, 0, 0, [], opts['total']
            if self.c['pEnc']:
                layers, total = self.target(e['pcdc'], opts, screen)
                svc, t, s = 1, opts['t'], opts['s']
                if total is not None:
                    bps = total
                send = e['ppt']
            log.call('Mvd_SetCdc', ch, self.codec(e['ppt'], e['pcdc'], bps, top, (0, 0), 0, svc, t, s, layers))
        return send, 0

    def send_payload(self, ch, e, send):
        if send != e['pt'] and e['pcdc'] in ('AV1', 'H265'):
            self.log.call('Mvd_SetSendPayload', ch, e['pt'])
        self.log.call('Mvd_SetSendPayload', ch, send)

    def srtp(self, ch, e):
        if e['srtp'] != 0:
            suite = 1 if e['srtp'] == 1 else 3
            for n in ('Mvd_SrtpSetSend', 'Mvd_SrtpSetRecv'):
                self.log.call(n, ch, suite, 30, 1, 20, 10, 'key[30]', 3, 3, counted=False)
            self.log.call('Mvd_SrtpEnableSend', ch, 1, counted=False)
            self.log.call('Mvd_SrtpEnableRecv', ch, 1, counted=False)

    def mtu(self, e):
        return self.c['mtu'] - 12 - (10 if e['srtp'] != 0 else 0)

    def update(self, ch, local, send_mode, as_screen):
        log, e = self.log, self.c['video']
        r = log.call('Mvd_ProcStop', ch, counted=False)
        r |= log.call('Mvd_ArsEnableFrCtrl', ch, 1, counted=False)
        r |= log.call('Mvd_TptEnableNack', ch, b(as_screen), counted=False)
        if r != 0:
            return r
        opts = self.c['screenOpts'] if (local and as_screen) else self.c['opts']
        saved, log.counted = log.counted, 0
        send, r = self.codecs(ch, e, opts, False, as_screen)
        if send is None:
            log.counted = saved
            return r
        if local:
            if as_screen:
                log.call('Mvd_SetSendMode', ch, 1)
                log.call('Mvd_EnableAdaptiveAspect', ch, 1, -1)
            else:
                log.call('Mvd_SetSendMode', ch, send_mode)
                log.call('Mvd_EnableAdaptiveAspect', ch, b(self.c['aspect'][0]), g(f32(self.c['aspect'][1])))
            self.send_payload(ch, e, send)
        log.call('Mvd_ProcStart', ch)
        r, log.counted = log.counted, saved
        return r

    def open(self, actor, local, send_mode, as_screen, ids):
        log, e = self.log, self.c['video']
        if local:
            ch = ids['next']
            if log.call('Mvd_OpenEL', 'fn', 'p', 0, 'p', counted=False) != 0:
                return 0
            ids['next'] += 1
        else:
            if ids['sender'] == 0:
                self.open('', True, 0, False, ids)
                if ids['sender'] == 0:
                    return 0
            ch = ids['next']
            if log.call('Mvd_OpenER', 'fn', 'p', 0, ids['sender'], 'p', counted=False) != 0:
                return 0
            ids['next'] += 1
        log.counted = 0
        high = self.c['nackHigh']
        log.call('Mvd_TptSetNackParam', ch, 100, high)
        log.call('Mvd_RedSetEnable', ch, e['fec'])
        log.call('Mvd_SetFECFixedProtection', ch, e['fec'], 0)
        log.call('Mvd_RedSetPayload', ch, e['rpt'], e['fpt'])
        log.call('Mvd_KelvraRegister', ch, 1)
        for n in ('Mvd_TptEnableRpsi', 'Mvd_ArsSetEnable', 'Mvd_ArsEnableResize', 'Mvd_ArsEnableBem'):
            log.call(n, ch, 0)
        log.call('Mvd_TptEnableKeyReqNotify', ch, 1)
        log.call('Mvd_RtcpEnable', ch, 0)
        log.call('Mvd_TptEnableFir', ch, 0)
        self.srtp(ch, e)
        if local and self.c['probe'] >= 1:
            log.call('Mvd_SetEncoderCapacityProbe', ch, self.c['probe'], counted=False)
        if local:
            log.call('Mvd_TptEnableTmmbr', ch, 0)
            log.call('Mvd_TptSetKeyInterval', ch, e['keyp'])
            log.call('Mvd_TptEnableSmallNalu', ch, 1)
            if e['srtp'] != 0:
                log.call('Mvd_ResetSsrcOnSeqWrap', ch, 1, counted=False)
            log.call('Mvd_TptSetMtu', ch, self.mtu(e))
            log.call('Mvd_SetEncoderSendLevel', ch, 0, 0)
            log.call('Mvd_TptSetRecv', ch, 0)
        else:
            log.call('Mvd_TptEnableTmmbr', ch, 1)
            log.call('Mvd_TptEnableFir', ch, 1)
            log.call('Mvd_TptEnableNack', ch, 1)
            log.call('Mvd_TptSetNackParam', ch, 100, high)
            log.call('Mvd_TptSetSend', ch, 0)
            log.call('Mvd_SetUniqueName', ch, q(actor))
        log.call('Mvd_RtpSetExt', ch, 2, 13)
        log.call('Mvd_RtpSetExt', ch, 8, 14)
        log.call('Mvd_RtpSetExt', ch, 7, 6)
        saved = log.counted
        r = self.update(ch, local, send_mode, as_screen)
        log.counted = saved | r
        if log.counted != 0:
            log.call('Mvd_Close', ch, counted=False)
            return 0
        if local:
            ids['sender'] = ch
        return ch

    def screen(self, actor, local):
        log, e = self.log, self.c['screen']
        ch = 100
        if log.call('Mvd_OpenEL', 'fn', 'p', 0, 'p', counted=False) != 0:
            return
        log.counted = 0
        log.call('Mvd_TptEnableNack', ch, 1)
        log.call('Mvd_TptSetNackParam', ch, 100, self.c['nackHigh'])
        log.call('Mvd_RedSetEnable', ch, e['fec'])
        log.call('Mvd_SetFECFixedProtection', ch, e['fec'], 0)
        log.call('Mvd_RedSetPayload', ch, e['rpt'], e['fpt'])
        log.call('Mvd_TptEnableRpsi', ch, 0)
        log.call('Mvd_ArsSetEnable', ch, 0)
        log.call('Mvd_ArsEnableResize', ch, 0)
        log.call('Mvd_ArsEnableFrCtrl', ch, 1)
        log.call('Mvd_ArsEnableBem', ch, 0)
        log.call('Mvd_RtcpEnable', ch, 0)
        log.call('Mvd_TptEnableFir', ch, 0)
        log.call('Mvd_TptEnableKeyReqNotify', ch, 1)
        self.srtp(ch, e)
        send, _ = self.codecs(ch, e, self.c['screenOpts'], True, False)
        log.call('Mvd_TptSetKeyInterval', ch, e['keyp'])
        log.call('Mvd_EnableAdaptiveAspect', ch, 1, -1)
        log.call('Mvd_TptEnableSmallNalu', ch, 1)
        log.call('Mvd_SetSendMode', ch, 1)
        self.send_payload(ch, e, send)
        if e['srtp'] != 0:
            log.call('Mvd_ResetSsrcOnSeqWrap', ch, 1, counted=False)
        log.call('Mvd_TptSetMtu', ch, self.mtu(e))
        log.call('Mvd_TptSetRecv' if local else 'Mvd_TptSetSend', ch, 0)
        log.call('Mvd_KelvraRegister', ch, 1)
        log.call('Mvd_SetUniqueName', ch, q(actor))
        log.call('Mvd_RtpSetExt', ch, 2, 13)
        log.call('Mvd_SetEncoderSendLevel', ch, 0, 0)
        log.call('Mvd_ProcStart', ch)
        if e['screenMode'] == 0:
            log.call('Mvd_RtpSetExt', ch, 7, 6)
        if log.counted != 0:
            log.call('Mvd_Close', ch, counted=False)


def merged(c, log):
    e, m = c['video'], c['merged']
    ch = 100
    if log.call('Mvd_OpenEN', 'fn', 'p', 0, 'p', counted=False) != 0:
        return
    log.call('Mvd_TptEnableNack', ch, 0)
    log.call('Mvd_RedSetEnable', ch, e['fec'])
    log.call('Mvd_SetFECFixedProtection', ch, e['fec'], 0)
    log.call('Mvd_RedSetPayload', ch, e['rpt'], e['fpt'])
    for n, v in (('Mvd_TptEnableRpsi', 0), ('Mvd_ArsSetEnable', 0), ('Mvd_ArsEnableResize', 0),
                 ('Mvd_ArsEnableFrCtrl', 0), ('Mvd_ArsEnableBem', 1), ('Mvd_TptEnableKeyReqNotify', 1),
                 ('Mvd_RtcpEnable', 0), ('Mvd_TptEnableFir', 0)):
        log.call(n, ch, v)
    d = m['deliver'][1] if m['sendMode'] in (5, 6) else m['deliver'][0]
    w, h, f, k, r, portrait = d
    if portrait:
        w, h = h, w
    log.call('Mvd_GetCdc', ch, q('H264-SVC'), 'p')
    name = m['codecName']
    log.call('Mvd_SetSendMode_i', ch, m['mode'], m['scs'], q(m['user']))
    log.call('Mvd_SetSendMode', ch, m['sendMode'])
    log.call('Mvd_SetRequestLvl', ch, 'p', 'fn')
    t, s, layers = 0, 0, []
    if name == 'H264-SVC':
        t, s, layers = 4, 1, [(w, h, r, 0)]
    bps = k * int(r / f + 0.5) * 1000
    log.call('Mvd_SetCdc', ch, '{pt=96,name=%s,bps=%d,fps=%d,w=%d,h=%d,qp=0-0,prof=66,svc=0,t=%d,s=%d%s,impl=%s,speed=%s}'
             % (name, bps, r, w, h, t, s,
                ''.join(',L%d=%dx%d@%s:%d' % (i, a, bb, g(ff), br) for i, (a, bb, ff, br) in enumerate(layers)),
                c['impl'], c['speed']))
    log.call('Mvd_TptEnableTmmbr', ch, 0)
    log.call('Mvd_SetEncoderSendLevel', ch, 0, 4294967295)
    if name == 'AV1':
        log.call('Mvd_SetSendMode', ch, 1)
    log.call('Mvd_EnableAdaptiveAspect', ch, 0, 0)
    log.call('Mvd_SetSendPayload', ch, 96)
    log.call('Mvd_TptSetMtu', ch, c['mtu'] - 12)
    log.call('Mvd_KelvraRegister', ch, 1)
    log.call('Mvd_RtpSetExt', ch, 2, 13)
    log.call('Mvd_ProcStart', ch)
    if log.counted != 0:
        log.call('Mvd_Close', ch, counted=False)
        return
    log.call('Mvd_SetSendMode_i3', ch, m['mode'], m['scs'], q(m['user']), 0, 0, counted=False)


def main():
    out = []
    for line in open(sys.argv[1]):
        c = json.loads(line)
        log = Log(c.get('fail'))
        if c['kind'] == 'voice':
            voice(c, log)
        elif c['kind'] == 'video':
            v = Video(c, log)
            v.open(c['actor'], c['local'], c['sendMode'], False, {'next': 100, 'sender': 0})
        elif c['kind'] == 'screen':
            Video(c, log).screen(c['actor'], c['local'])
        elif c['kind'] == 'merged':
            merged(c, log)
        out.append('== ' + c['name'])
        out.extend(log.lines)
    with open(sys.argv[2], 'w') as f:
        f.write('\n'.join(out) + '\n')


main()

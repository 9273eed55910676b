#!/usr/bin/python3
"""Reads a loopback capture with tshark and decodes the overlay datagrams sent to one UDP port
with the router packet model: one line per overlay packet (path kind 0) that carries a payload,
  <payload hex> src=<router>.<client>:<port> dst=<router>.<client>:<port> hops=<id>,<id>...
      ovf=<source overflow> tags=<router tag>,<client tag>[ origin=<router>.<client>]
or, for a packet in the channel form (a direct link carries both ports there),
  <payload hex> channel=<source port>:<destination port>

  test_router_capture.py PCAP PORT
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import router_packet_model as model  # noqa: E402


def main():
    pcap, port = sys.argv[1], sys.argv[2]
    out = subprocess.run(['tshark', '-r', pcap, '-Y', 'udp.dstport == %s' % port, '-T', 'fields',
                          '-e', 'data.data', '-d', 'udp.port==%s,data' % port],
                         capture_output=True, text=True, check=True).stdout
    for line in out.split():
        p = model.decode(bytes.fromhex(line.replace(':', '')))
        if p is None or p['kind'] != 0 or not p['payload']:
            continue
        if p['channel']:
            ch = p['channel'] & 0xFFFFFFFF
            print('%s channel=%d:%d' % (p['payload'].hex(), ch >> 16, ch & 0xFFFF))
            continue
        src, dst = p['src'], p['dst']
        hops = p['hops'][1:1 + min(p['hops'][0], 3)]
        origin = ' origin=%d.%d' % (src[6], src[7]) if src[0] & 4 else ''
        print('%s src=%d.%d:%d dst=%d.%d:%d hops=%s ovf=%d tags=%d,%d%s' % (
            p['payload'].hex(), src[2], src[4], src[8], dst[2], dst[4], dst[8],
            ','.join(str(h) for h in hops) or '-', src[1], src[3], src[5], origin))


main()

// GstRTCPBuffer reading every field of a compound that our RTCP benches
// compare against: SR with its blocks, SDES entries, BYE and feedback FCI.
#pragma once

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <cstdint>

inline uint32_t gstRtcpWalk(GstBuffer* buffer)
{
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp);
    GstRTCPPacket packet;
    // Collects something from the packets visited so the reads have a visible result. It is
    // unsigned and simply wraps on overflow.
    uint32_t sum = 0;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        switch (gst_rtcp_packet_get_type(&packet)) {
        case GST_RTCP_TYPE_SR: {
            guint32 ssrc, rtptime, packets, octets;
            guint64 ntp;
            gst_rtcp_packet_sr_get_sender_info(&packet, &ssrc, &ntp, &rtptime, &packets, &octets);
            sum += ssrc;
            for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&packet); ++i) {
                guint32 rs, ehs, jitter, lsr, dlsr;
                guint8 fl;
                gint32 lost;
                gst_rtcp_packet_get_rb(&packet, i, &rs, &fl, &lost, &ehs, &jitter, &lsr, &dlsr);
                // Only the source SSRC and the fraction lost enter the sum, though the call
                // extracts the whole block.
                sum += rs + fl;
            }
            break;
        }
        case GST_RTCP_TYPE_SDES:
            // Two nested walks: the outer one steps through the SDES items, one per SSRC, and the
            // inner one through the entries of the current item.
            for (gboolean item = gst_rtcp_packet_sdes_first_item(&packet); item;
                 item = gst_rtcp_packet_sdes_next_item(&packet)) {
                sum += gst_rtcp_packet_sdes_get_ssrc(&packet);
                for (gboolean e = gst_rtcp_packet_sdes_first_entry(&packet); e;
                     e = gst_rtcp_packet_sdes_next_entry(&packet)) {
                    GstRTCPSDESType type;
                    guint8 len;
                    guint8* data;
                    gst_rtcp_packet_sdes_get_entry(&packet, &type, &len, &data);
                    sum += len;
                }
            }
            break;
        case GST_RTCP_TYPE_BYE:
            // Index 0 reads the first SSRC of the BYE only.
            sum += gst_rtcp_packet_bye_get_nth_ssrc(&packet, 0);
            break;
        case GST_RTCP_TYPE_PSFB:
        case GST_RTCP_TYPE_RTPFB: {
            const guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
            // The FCI length counts 32-bit words, hence the factor of 4. A length of 2 adds bytes
            // 0, 1, 4 and 5.
            for (guint i = 0; i < gst_rtcp_packet_fb_get_fci_length(&packet); ++i)
                sum += fci[4 * i] + fci[4 * i + 1];
            break;
        }
        // Other types, receiver reports among them, add nothing.
        default:
            break;
        }
    }
    // fci points into the mapped buffer, so unmapping has to wait until the walk is over.
    gst_rtcp_buffer_unmap(&rtcp);
    return sum;
}

-- A tshark dissector of the media transport's datagrams, written from the
-- packet tables: the 12-byte TVM header (index, version and type, subtype,
-- send time, sequence, flag byte or long length) and TVCP control packets
-- (index, 0x05, then items of type, length (one byte under 252, else two
-- holding length | 0xFC00) and data). tvm.valid is 1 for a datagram that
-- parses whole, 0 otherwise.
--
--   tshark -X lua_script:tvm.lua -r cap.pcap -T fields -e tvm.valid -e tvm.type ...
local tvm = Proto("tvm", "TVM media transport")
local f = tvm.fields
f.valid = ProtoField.uint8("tvm.valid", "Parses whole")
f.index = ProtoField.uint16("tvm.index", "Index")
f.version = ProtoField.uint8("tvm.version", "Version")
f.type = ProtoField.uint8("tvm.type", "Type")
f.subtype = ProtoField.uint8("tvm.subtype", "Subtype")
f.sendtime = ProtoField.uint32("tvm.sendtime", "Send time")
f.seq = ProtoField.uint16("tvm.seq", "Sequence")
f.flag = ProtoField.uint8("tvm.flag", "Flag", base.HEX)
f.plen = ProtoField.uint16("tvm.plen", "Payload length")
f.items = ProtoField.string("tvm.items", "TVCP item types")

local rtp = Dissector.get("rtp")

local media = {[0] = true, [1] = true, [2] = true, [3] = true, [4] = true, [6] = true, [7] = true}

local function tvcp_items(buf, tree)
    local at, n, types = 3, buf:len(), {}
    while n - at >= 2 do
        local t = buf(at, 1):uint()
        local len = buf(at + 1, 1):uint()
        local start = at + 2
        if len >= 252 then
            if n - at < 3 then return nil end
            len = bit.band(buf(at + 1, 2):uint(), 0x3FF)
            start = at + 3
        end
        if len > n - start then return nil end
        -- The items with a fixed length have it.
        local fixed = ({[3] = 3, [4] = 4, [8] = nil})[t]
        if fixed and len ~= fixed then return nil end
        if t == 1 and len ~= 12 and len ~= 32 then return nil end
        if t == 2 and len ~= 0 and len ~= 20 then return nil end
        if t == 9 and len % 4 ~= 0 then return nil end
        if t == 7 and len < 4 then return nil end
        types[#types + 1] = tostring(t)
        at = start + len
    end
    if n - at ~= 0 then return nil end
    return table.concat(types, ",")
end

function tvm.dissector(buf, pinfo, root)
    local n = buf:len()
    if n < 3 then return 0 end
    local tree = root:add(tvm, buf())
    local typ = bit.band(buf(2, 1):uint(), 0x0F)
    tree:add(f.index, buf(0, 2))
    tree:add(f.version, bit.rshift(buf(2, 1):uint(), 4))
    tree:add(f.type, typ)
    if typ == 5 then
        local items = tvcp_items(buf, tree)
        tree:add(f.valid, items and 1 or 0)
        if items then tree:add(f.items, items) end
        pinfo.cols.protocol = "TVCP"
        return n
    end
    if n < 12 or not media[typ] then
        tree:add(f.valid, 0)
        return n
    end
    tree:add(f.subtype, buf(3, 1))
    tree:add(f.sendtime, buf(4, 4))
    tree:add(f.seq, buf(8, 2))
    local b10 = buf(10, 1):uint()
    local valid = 1
    local plen = n - 12
    if bit.band(b10, 0x80) ~= 0 then
        plen = bit.bor(bit.lshift(bit.band(b10, 0x7F), 8), buf(11, 1):uint())
        if 12 + plen > n then valid = 0 end
    end
    -- A type-6 packet is zero-filled padding with sequence 0 and flag 0x10;
    -- a keep-alive has no payload.
    if typ == 6 and (buf(8, 2):uint() ~= 0 or b10 ~= 0x10) then valid = 0 end
    if typ == 7 and n ~= 12 then valid = 0 end
    tree:add(f.flag, b10)
    tree:add(f.plen, plen)
    tree:add(f.valid, valid)
    -- Audio, video and screen carry RTP (version 2): tshark's RTP dissector reads it.
    if valid == 1 and typ >= 1 and typ <= 3 and plen >= 12 and bit.rshift(buf(12, 1):uint(), 6) == 2 then
        rtp:call(buf(12, plen):tvb(), pinfo, root)
    end
    pinfo.cols.protocol = "TVM"
    return n
end

local function heuristic(buf, pinfo, root)
    tvm.dissector(buf, pinfo, root)
    return true
end
tvm:register_heuristic("udp", heuristic)

-- SyncTERM-style scripting globals (expect, send, triggers, screen, bbs...) on top of the
-- tarnwick module, so BBS scripts written for SyncTERM run unchanged.
local tarnwick = require("tarnwick")
local native = rawget(_G, "__tarnwick_native") or rawget(_G, "__gorsell_native")
local rpc = tarnwick.rpc

local function env(name)
  local value = os.getenv("TARNWICK_" .. name)
  if value == nil or value == "" then value = os.getenv("GORSELL_" .. name) end
  if value == "" then return nil end
  return value
end

local tab = env("TAB") or rpc("info", "active").id
local position = tonumber(env("STREAM_START") or "") or rpc("info", tab).streamEnd
local pending = ""
local raw = false
local default_timeout = 30
local triggers = {}
local next_id = 1
local scan = ""
local rx_seq = 0
local gone = false

local function option(key) return rpc("config.get", tab, { key = key }).value end
local cp437 = option("encoding") == "CP437"
local presets = rawget(_G, "syncterm_answers")
if type(presets) ~= "table" then presets = {} end

-- Code page 437's characters for the bytes 128 to 255, mapped back to their bytes.
local cp437_bytes = {}
do
  local high = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x20A7, 0x192,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0x2310, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x3B1, 0xDF, 0x393, 0x3C0, 0x3A3, 0x3C3, 0xB5, 0x3C4, 0x3A6, 0x398, 0x3A9, 0x3B4, 0x221E, 0x3C6, 0x3B5, 0x2229,
    0x2261, 0xB1, 0x2265, 0x2264, 0x2320, 0x2321, 0xF7, 0x2248, 0xB0, 0x2219, 0xB7, 0x221A, 0x207F, 0xB2, 0x25A0, 0xA0,
  }
  for i, code in ipairs(high) do cp437_bytes[code] = string.char(127 + i) end
end

-- UTF-8 text as CP437 bytes on a CP437 session; characters CP437 lacks become "?".
local function to_cp437(text)
  if not cp437 or not text:find("[\128-\255]") then return text end
  local out, at, size = {}, 1, #text
  while at <= size do
    local lead = text:byte(at)
    local length = lead < 0x80 and 1 or lead >= 0xF0 and 4 or lead >= 0xE0 and 3 or lead >= 0xC0 and 2 or 1
    local code = length == 1 and lead or lead & (0x7F >> length)
    local good = lead < 0x80 or (lead >= 0xC0 and at + length - 1 <= size)
    for i = 1, length - 1 do
      local byte = good and text:byte(at + i)
      if not byte or byte & 0xC0 ~= 0x80 then good = false break end
      code = (code << 6) | (byte & 0x3F)
    end
    if not good then
      out[#out + 1] = "?"
      at = at + 1
    else
      out[#out + 1] = code < 0x80 and string.char(code) or cp437_bytes[code] or "?"
      at = at + length
    end
  end
  return table.concat(out)
end

local function clean(text)
  text = native.strip(text)
  text = text:gsub("\27[()][%w]", ""):gsub("\27[%w=><]", "")
  return (text:gsub("[\0-\7\11\12\14-\31]", ""))
end

-- UTF-16 units of UTF-8 text: one per character, two for those above U+FFFF.
local function utf16_length(text)
  local units = 0
  for i = 1, #text do
    local byte = text:byte(i)
    if byte < 0x80 or byte >= 0xC0 then units = units + 1 end
    if byte >= 0xF0 then units = units + 1 end
  end
  return units
end

-- The bytes at the end of a fetch that may begin an escape sequence the next fetch completes.
-- An OSC still open (no BEL, no ESC \ after its ESC ]) is held from its start: a fetch that
-- stops between the ESC and the backslash of its ending must not leave the title in pending.
local function held_back(text)
  local window = math.max(1, #text - 62)
  local osc
  local from = window
  while true do
    local found = text:find("\27]", from, true)
    if not found then break end
    osc, from = found, found + 1
  end
  if osc then
    local tail = text:sub(osc)
    if not tail:find("\7", 1, true) and not tail:find("\27\\", 1, true) then return #tail end
  end
  local last = text:find("\27[^\27]*$")
  if not last then return 0 end
  local tail = text:sub(last)
  if #tail >= 64 then return 0 end
  if tail == "\27" or tail == "\27(" or tail == "\27)" or tail:find("^\27%[[\48-\63]*[\32-\47]*$")
      or (tail:sub(1, 2) == "\27]" and not tail:find("\7", 1, true)) then
    return #tail
  end
  return 0
end

local function finder(mode)
  if mode == "regex" then
    return function(subject, wanted)
      local found = table.pack(native.regex_find(subject, wanted))
      if found[1] == nil then return nil end
      return found[1], found[2], table.pack(table.unpack(found, 3, found.n))
    end
  elseif mode == "lua" then
    return function(subject, wanted)
      local found = table.pack(subject:find(wanted))
      if found[1] == nil then return nil end
      return found[1], found[2], table.pack(table.unpack(found, 3, found.n))
    end
  end
  return function(subject, wanted)
    local first, last = subject:find(wanted, 1, true)
    if first == nil then return nil end
    return first, last, { n = 0 }
  end
end

local function run_triggers(text)
  if #triggers == 0 then return end
  scan = scan .. text
  if #scan > 4096 then scan = scan:sub(-4096) end
  local again = true
  while again do
    again = false
    for _, trigger in ipairs(triggers) do
      local first, last, captures = finder(trigger.mode)(scan, trigger.text)
      -- An empty match consumes nothing: firing on it would call the trigger without end.
      if first and last >= first then
        local matched = scan:sub(first, last)
        scan = scan:sub(last + 1)
        trigger.fn(matched, table.unpack(captures, 1, captures.n))
        again = true
        break
      end
    end
  end
end

-- One "stream" request; true when new text reached pending.
local function fetch(wait)
  local values = { position = position }
  if wait then values.wait = wait end
  local reply = rpc("stream", tab, values)
  local text = reply.text or ""
  if text == "" then return false end
  local hold = raw and 0 or held_back(text)
  position = reply["end"] - utf16_length(text:sub(#text - hold + 1))
  if hold == #text then
    -- Only an unfinished sequence came; the application answers at once while it waits there,
    -- so pause as a held request would have.
    if wait then native.sleep(wait * 1000) end
    return false
  end
  text = text:sub(1, #text - hold)
  if not raw then text = clean(text) end
  text = to_cp437(text)
  pending = pending .. text
  if #pending > 1000000 then pending = pending:sub(-500000) end
  rx_seq = rx_seq + 1
  run_triggers(text)
  return true
end

local function connection_check()
  if rpc("info", tab).active == true then return true end
  if gone then
    io.stdout:write("Connection closed - script stopped.\n")
    io.stdout:flush()
    os.exit(0)
  end
  gone = true
  return false
end

local function resolve_timeout(timeout)
  if timeout == nil then return default_timeout end
  if timeout == false then return 0 end
  return timeout
end

local function poll_interval(deadline)
  if not deadline then return 0.05 end
  return math.min(math.max(deadline - native.now(), 0.001), 0.05)
end

local function wait_until(check, timeout)
  timeout = resolve_timeout(timeout)
  local deadline = timeout > 0 and native.now() + timeout or nil
  local wait = nil
  while true do
    fetch(wait)
    local result = table.pack(check())
    if result[1] ~= nil then return table.unpack(result, 1, result.n) end
    if not connection_check() then
      fetch(nil)
      result = table.pack(check())
      if result[1] ~= nil then return table.unpack(result, 1, result.n) end
      return nil, "disconnected"
    end
    if deadline and native.now() >= deadline then return nil, "timeout" end
    wait = poll_interval(deadline)
  end
end

local function expect_arguments(...)
  local given = table.pack(...)
  local count = given.n
  local timeout
  if count > 0 and (type(given[count]) == "number" or given[count] == false) then
    timeout = given[count]
    count = count - 1
  end
  local list
  if count == 1 and type(given[1]) == "table" then
    list = given[1]
  else
    list = {}
    for i = 1, count do list[i] = given[i] end
  end
  assert(#list > 0, "expect needs at least one string")
  return list, timeout
end

local function expect_with(mode, ...)
  local list, timeout = expect_arguments(...)
  local find = finder(mode)
  return wait_until(function()
    local best, best_first, best_last, best_captures
    for index, wanted in ipairs(list) do
      local first, last, captures = find(pending, wanted)
      if first and (best == nil or first < best_first) then
        best, best_first, best_last, best_captures = index, first, last, captures
      end
    end
    if best == nil then return nil end
    local matched = pending:sub(best_first, best_last)
    before = pending:sub(1, best_first - 1)
    _G.matched = matched
    pending = pending:sub(best_last + 1)
    return best, matched, table.unpack(best_captures, 1, best_captures.n)
  end, timeout)
end

function expect(...) return expect_with("plain", ...) end
waitfor = expect
function expect_pattern(...) return expect_with("lua", ...) end
function expect_regex(...) return expect_with("regex", ...) end

function must_expect(...)
  local result = table.pack(expect(...))
  if result[1] == nil then error("must_expect: " .. tostring(result[2]), 2) end
  return table.unpack(result, 1, result.n)
end

function readline(timeout)
  return wait_until(function()
    local at = pending:find("\n", 1, true)
    if not at then return nil end
    local line = pending:sub(1, at - 1):gsub("\r", "")
    pending = pending:sub(at + 1)
    return line
  end, timeout)
end

function quiet(seconds, timeout)
  seconds = seconds or 1
  local seen, since = rx_seq, native.now()
  return wait_until(function()
    if rx_seq ~= seen then
      seen, since = rx_seq, native.now()
    end
    if native.now() - since >= seconds then return true end
    return nil
  end, timeout)
end

function sleep(seconds)
  local finish = native.now() + (seconds or 0)
  while true do
    local left = finish - native.now()
    if left <= 0 then return end
    fetch(math.min(math.max(left, 0.001), 0.05))
    if gone then connection_check() end
  end
end

function idle()
  while connection_check() do fetch(0.05) end
  fetch(nil)
end

function set_timeout(seconds) default_timeout = seconds or 0 end

function on(text, fn, mode)
  local id = next_id
  next_id = next_id + 1
  triggers[#triggers + 1] = { id = id, text = text, fn = fn, mode = mode or "plain" }
  return id
end

function off(id)
  for i, trigger in ipairs(triggers) do
    if trigger.id == id then
      table.remove(triggers, i)
      return true
    end
  end
  return false
end

function send(...)
  local data = table.concat({ ... })
  if data ~= "" then rpc("send.bytes", tab, { base64 = native.base64(data) }) end
end

function sendln(...) send(table.concat({ ... }) .. "\r") end

local function integral(value) return math.tointeger(value) or value end

function screen(row)
  local info = rpc("info", tab)
  if type(row) ~= "number" or row < 1 or row > info.rows then return nil end
  local text = rpc("screen.region", tab, { top = row, bottom = row, left = 1, right = info.columns }).text or ""
  return to_cp437((text:gsub("%s+$", "")))
end

function screen_size()
  local info = rpc("info", tab)
  return integral(info.columns), integral(info.rows)
end

function cursor()
  local info = rpc("info", tab)
  return integral(info.column), integral(info.row)
end

function buffer()
  fetch(nil)
  return pending
end

function clear() pending = "" end
_G.raw = function(flag) raw = flag and true or false end
function connected() return connection_check() end
function disconnect() rpc("disconnect", tab) end

function quit()
  rpc("disconnect", tab)
  os.exit(0)
end

now = native.now

local function preset(kind)
  local list = presets[kind]
  if type(list) == "table" and #list > 0 then return true, table.remove(list, 1) end
  return false
end

function message(text)
  if preset("message") then return end
  rpc("dialog.message", nil, { message = tostring(text), title = "Script" })
end

function input(title, default, hidden)
  local given, answer = preset("input")
  if given then
    if answer == false then return nil end
    if answer == "" then return default or "" end
    return answer
  end
  local reply = rpc("dialog.prompt", nil, {
    message = tostring(title), title = "Script", default = default or "", password = hidden == true,
  })
  if reply.cancelled == true then return nil end
  return reply.text
end

function confirm(question)
  local given, answer = preset("confirm")
  if given then return answer and true or false end
  return rpc("dialog.confirm", nil, { message = tostring(question), title = "Script" }).yes
end

function log(...)
  local parts = table.pack(...)
  for i = 1, parts.n do parts[i] = tostring(parts[i]) end
  io.stdout:write(table.concat(parts, " ", 1, parts.n), "\n")
  io.stdout:flush()
end
print = log

regex = {
  find = function(subject, pattern, start) return native.regex_find(subject, pattern, start) end,
  match = function(subject, pattern, start)
    local found = table.pack(native.regex_find(subject, pattern, start))
    if found[1] == nil then return nil end
    if found.n == 2 then return subject:sub(found[1], found[2]) end
    return table.unpack(found, 3, found.n)
  end,
}

bbs = {
  name = option("name"),
  address = option("host"),
  port = integral(option("port")),
  user = option("username"),
  conn_type = option("protocol"),
}

script_path = type(arg) == "table" and arg[0] or nil
before = nil
_G.matched = nil

return { loaded = true }

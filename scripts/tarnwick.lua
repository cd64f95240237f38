-- Tarnwick Terminal's object model for Lua scripts: the application, its tabs, screens,
-- sessions, settings, clipboard and dialogs, each property read one request to the
-- application. `require('gorsell')` gives the same module under its predecessor's name.
local native = rawget(_G, "__tarnwick_native") or rawget(_G, "__gorsell_native")
if type(native) ~= "table" then
  error("Run this script from Tarnwick Terminal's Script menu", 0)
end

local M = {}

-- One request; a refusal is raised at the line that called rpc.
local function rpc(op, tab, values)
  values = values or {}
  values.op = op
  values.tab = tab
  local result, failure = native.rpc(values)
  if failure ~= nil then error("TarnwickError: " .. failure, 2) end
  return result
end
M.rpc = rpc

function M.read_file(path)
  local bytes, failure = native.read_file(path)
  if bytes == nil then error("TarnwickError: " .. tostring(failure), 2) end
  return bytes
end

function M.write_file(path, bytes)
  local done, failure = native.write_file(path, bytes)
  if done == nil then error("TarnwickError: " .. tostring(failure), 2) end
  return done
end

-- An empty table whose keys are getters, setters and methods.
local function property_object(getters, setters, methods)
  return setmetatable({}, {
    __index = function(_, key)
      local get = getters[key]
      if get then return get() end
      return methods[key]
    end,
    __newindex = function(_, key, value)
      local set = setters[key]
      if set then return set(value) end
      error("Unknown or read-only property: " .. tostring(key), 2)
    end,
  })
end

local function check_timeout(timeout)
  if timeout == nil then return 0 end
  if type(timeout) ~= "number" or timeout ~= timeout or timeout < 0 or timeout >= math.huge then
    error("Timeout must be finite and nonnegative", 3)
  end
  return timeout
end

local function env(name)
  local value = os.getenv("TARNWICK_" .. name)
  if value == nil or value == "" then value = os.getenv("GORSELL_" .. name) end
  if value == "" then return nil end
  return value
end

local new_tab
local function Tab(id) return (new_tab(id)) end

local function start_position(tab, state)
  if state.position == nil then state.position = rpc("info", tab).streamEnd end
end

-- Waits for the first of the texts in the tab's output after the screen's position. The text
-- received during the wait is kept here and each look asks only for what came after the last
-- one, which the application holds until something arrives: a wait costs a few requests a
-- second, not a busy loop, and no text is searched twice from the stream.
local function wait_for(tab, state, texts, timeout, ignore_case, milliseconds)
  if type(texts) == "string" then texts = { texts } end
  if type(texts) ~= "table" or #texts == 0 then error("Provide one or more prompt strings", 3) end
  for _, text in ipairs(texts) do
    if type(text) ~= "string" or text == "" then error("Prompt strings must not be empty", 3) end
  end
  timeout = check_timeout(timeout)
  if milliseconds then timeout = timeout / 1000 end
  local deadline = timeout > 0 and native.now() + timeout or nil
  local fold = ignore_case and true or state.IgnoreCase
  start_position(tab, state)
  local kept, start, ask_from = "", nil, state.position
  while true do
    local values = { position = ask_from }
    if start ~= nil then
      local interval = 0.05
      if deadline then interval = math.min(math.max(deadline - native.now(), 0.001), 0.05) end
      values.wait = interval
    end
    local reply = rpc("stream", tab, values)
    if reply.truncated == true then error("TarnwickError: Incoming data exceeded the automation capture buffer", 3) end
    if start == nil then start = reply.start or ask_from end
    local text = reply.text or ""
    kept = kept .. text
    ask_from = reply["end"] or ask_from
    local best, best_start, best_end, best_before
    for index, wanted in ipairs(texts) do
      local at, ends, before = native.find(kept, wanted, fold)
      if at >= 0 and (best == nil or at < best_start) then
        best, best_start, best_end, best_before = index, at, ends, before
      end
    end
    if best then
      state.position = start + best_end
      state.MatchIndex = best
      return best, best_before
    end
    if deadline and native.now() >= deadline then
      state.MatchIndex = 0
      return 0, ""
    end
    -- A look that brought nothing may mean the session ended.
    if text == "" and rpc("info", tab).active ~= true then
      error("TarnwickError: Session disconnected while waiting for a prompt", 3)
    end
  end
end

local key_names = { ENTER = "\r", TAB = "\t", ESC = "\27", UP = "\27[A", DOWN = "\27[B", RIGHT = "\27[C", LEFT = "\27[D" }

local function make_screen(tab)
  local state = { IgnoreCase = false, IgnoreEscape = false, MatchIndex = 0, position = nil }
  local screen
  local function info() return rpc("info", tab) end
  local function send(text)
    start_position(tab, state)
    if rpc("send", tab, { text = text }).sent ~= true then error("TarnwickError: Session is not connected", 3) end
  end
  local function flag_setter(name)
    return function(value)
      if type(value) ~= "boolean" then error(name .. " requires a boolean", 3) end
      state[name] = value
    end
  end
  local getters = {
    Rows = function() return info().rows end,
    Columns = function() return info().columns end,
    CurrentRow = function() return info().row end,
    CurrentColumn = function() return info().column end,
    Selection = function() return rpc("selection", tab).text end,
    MatchIndex = function() return state.MatchIndex end,
    IgnoreCase = function() return state.IgnoreCase end,
    IgnoreEscape = function() return state.IgnoreEscape end,
    Synchronous = function() return true end,
  }
  local setters = {
    IgnoreCase = flag_setter("IgnoreCase"),
    IgnoreEscape = flag_setter("IgnoreEscape"),
    Synchronous = function(value)
      if value ~= true then error("Lua prompt waits always use synchronous buffered capture", 3) end
    end,
  }
  local methods = {}
  function methods.Send(_, text)
    if type(text) ~= "string" then error("Send requires a UTF-8 string", 2) end
    send(text)
  end
  function methods.SendBytes(_, bytes)
    if type(bytes) ~= "string" then error("SendBytes requires a byte string", 2) end
    start_position(tab, state)
    if rpc("send.bytes", tab, { base64 = native.base64(bytes) }).sent ~= true then
      error("TarnwickError: Session is not connected", 2)
    end
  end
  function methods.SendKeys(_, keys)
    if type(keys) ~= "string" then error("Send requires a UTF-8 string", 2) end
    send((keys:gsub("{(%u+)}", function(name) return key_names[name] end)))
  end
  function methods.SendSpecial(_, action) rpc("action", tab, { action = action }) end
  function methods.WaitForString(_, text, timeout, ignore_case, milliseconds)
    return wait_for(tab, state, text, timeout, ignore_case, milliseconds) ~= 0
  end
  function methods.WaitForStrings(_, texts, timeout, ignore_case, milliseconds)
    return (wait_for(tab, state, texts, timeout, ignore_case, milliseconds))
  end
  function methods.ReadString(_, texts, timeout, ignore_case)
    local _, before = wait_for(tab, state, texts, timeout, ignore_case, false)
    if state.IgnoreEscape then before = native.strip(before) end
    return before
  end
  function methods.WaitForCursor(_, timeout)
    timeout = check_timeout(timeout)
    local deadline = timeout > 0 and native.now() + timeout or nil
    local first = info()
    if first.locked == true then error("TarnwickError: Session is locked", 2) end
    while true do
      local now = info()
      if now.locked == true then error("TarnwickError: Session is locked", 2) end
      if now.row ~= first.row or now.column ~= first.column then return true end
      if deadline and native.now() >= deadline then return false end
      if now.active ~= true then error("TarnwickError: Session disconnected", 2) end
      native.sleep(25)
    end
  end
  function methods.Get2(_, top, left, bottom, right)
    return rpc("screen.region", tab, { top = top, left = left, bottom = bottom, right = right }).text
  end
  function methods.Get(self, top, left, bottom, right)
    return (methods.Get2(self, top, left, bottom, right):gsub("\n", ""))
  end
  function methods.Clear() rpc("clear", tab) end
  screen = property_object(getters, setters, methods)
  return screen, state
end

local function make_config(tab)
  local methods = {}
  function methods.GetOption(_, name) return rpc("config.get", tab, { key = name }).value end
  function methods.SetOption(_, name, value) rpc("config.set", tab, { key = name, value = value }) end
  function methods.Save() rpc("profile.save", tab) end
  function methods.ConnectInTab() return Tab(rpc("clone", tab).id) end
  return property_object({}, {}, methods)
end

local function make_session(tab)
  local config = make_config(tab)
  local function info() return rpc("info", tab) end
  local getters = {
    Connected = function() return info().connected end,
    Status = function() return info().status end,
    Path = function() return info().profileId or "" end,
    Logging = function() return info().logging end,
    LogFileName = function() return rpc("config.get", tab, { key = "logPath" }).value end,
    Config = function() return config end,
  }
  local setters = {
    LogFileName = function(value) rpc("config.set", tab, { key = "logPath", value = value }) end,
  }
  local methods = {}
  function methods.Disconnect() rpc("disconnect", tab) end
  function methods.Connect(_, profile)
    local values = {}
    if type(profile) == "string" then values.profileId = profile else values.profile = profile end
    return Tab(rpc("connect", nil, values).id)
  end
  methods.ConnectInTab = methods.Connect
  function methods.Log(_, enabled, append, raw)
    if not enabled then
      rpc("log.stop", tab)
      return false
    end
    rpc("config.set", tab, { key = "logAppend", value = append and true or false })
    rpc("config.set", tab, { key = "logRaw", value = raw and true or false })
    return rpc("log.start", tab).logging
  end
  return property_object(getters, setters, methods)
end

-- The application resolves relative paths against its own folder; the script means its own.
local function absolute(path)
  if type(path) ~= "string" or path:sub(1, 1) == "/" then return path end
  local here = os.getenv("PWD")
  if here == nil or here == "" then return path end
  return here .. "/" .. path
end

function new_tab(id)
  local screen, screen_state = make_screen(id)
  local session = make_session(id)
  local getters = {
    id = function() return id end,
    Screen = function() return screen end,
    Session = function() return session end,
    Caption = function() return rpc("info", id).caption end,
    Index = function()
      for index, entry in ipairs(rpc("tabs").tabs) do
        if entry.id == id then return index end
      end
      error("TarnwickError: Tab was closed", 2)
    end,
  }
  local setters = { Caption = function(value) rpc("caption", id, { value = value }) end }
  local methods = {}
  function methods.Activate() rpc("activate", id) end
  function methods.Clone() return Tab(rpc("clone", id).id) end
  function methods.Close() rpc("close", id) end
  function methods.ConnectSftp() return Tab(rpc("sftp", id).id) end
  function methods.ResetCaption() rpc("caption", id, { value = "" }) end
  function methods.ZmodemUpload(_, files)
    if type(files) ~= "table" then files = { files } end
    local paths = {}
    for i, file in ipairs(files) do paths[i] = absolute(file) end
    return rpc("zmodem.upload", id, { files = paths }).queued
  end
  function methods.ZmodemCancel() rpc("zmodem.cancel", id) end
  function methods.ZmodemActive() return rpc("zmodem.status", id).active end
  return property_object(getters, setters, methods), screen_state
end

local script_tab
local function get_script_tab()
  if script_tab == nil then
    local selector = env("TAB") or rpc("info", "active").id
    local state
    script_tab, state = new_tab(selector)
    -- A logon script reads from where its session's output began, so a prompt that came before
    -- the script started is still seen.
    local start = tonumber(env("STREAM_START") or "")
    if start then state.position = start end
  end
  return script_tab
end

local arguments = property_object({
  Count = function() return type(arg) == "table" and #arg or 0 end,
}, {}, {
  GetArg = function(_, index)
    local i = math.tointeger(index)
    local count = type(arg) == "table" and #arg or 0
    if i == nil or i < 0 or i >= count then error("Script argument index is out of range (zero-based)", 2) end
    return arg[i + 1]
  end,
})

local clipboard = property_object({
  Text = function() return rpc("clipboard.get").text end,
}, {
  Text = function(value) rpc("clipboard.set", nil, { text = value }) end,
}, {})

local dialog = {}
function dialog.MessageBox(_, message, title)
  return rpc("dialog.message", nil, { message = tostring(message), title = title or "Script" }).button
end
function dialog.Prompt(_, message, title, default, password)
  local reply = rpc("dialog.prompt", nil, {
    message = message, title = title or "Script", default = default or "", password = password or false,
  })
  return reply.text or "", reply.cancelled
end
function dialog.FileOpenDialog(_, title)
  return rpc("dialog.file", nil, { title = title or "Open file" }).path or ""
end

local app_methods = {}
function app_methods.GetScriptTab() return get_script_tab() end
function app_methods.GetActiveTab() return Tab(rpc("info", "active").id) end
function app_methods.GetTabCount() return #rpc("tabs").tabs end
function app_methods.GetTab(_, index)
  local tabs = rpc("tabs").tabs
  local i = math.tointeger(index)
  if i == nil or i < 1 or i > #tabs then error("Tab index is out of range (one-based)", 2) end
  return Tab(tabs[i].id)
end
function app_methods.GetProfiles() return rpc("profiles").sessions end
function app_methods.Sleep(_, milliseconds)
  milliseconds = check_timeout(milliseconds)
  local done, failure = native.sleep(milliseconds)
  if done == nil then error(failure, 2) end
end
function app_methods.Quit() rpc("quit") end

M.app = property_object({
  Version = function() return rpc("version").version end,
  Arguments = function() return arguments end,
  Clipboard = function() return clipboard end,
  Dialog = function() return dialog end,
  Screen = function() return get_script_tab().Screen end,
  Session = function() return get_script_tab().Session end,
}, {}, app_methods)

return M

-- Runs inside engine_host with the probe plug-in: table slots, module numbers, log cut, colours,
-- allocator, crash-handler kinds.
assert(Probe.ANSWER == 42)
assert(Probe.sum(1.5, 2) == 3.5)

local t = Probe.make_table()
assert(t.answer == 42 and t[1] == "one" and t.flag == true)
assert(Probe.count_pairs({1, 2, 3, x = 4}) == 4)
assert(Probe.count_pairs("no table") == nil)

local a, r, g, b = Probe.color(Color(1, 0.25, 0.5, 0.75))
assert(a == 1 and r == 0.25 and g == 0.5 and b == 0.75)
local z = {Probe.color({1, 2, 3, 4})}
assert(z[1] == 0 and z[4] == 0, "a plain table is no colour")

EngineHost.clear_log()
Probe.log_long(600)
local log = EngineHost.log()
assert(#log == 1 and log[1].level == "warning" and log[1].system == "Probe")
assert(#log[1].text == 511, "stack wrapper keeps 511 characters, got " .. #log[1].text)

assert(Probe.allocate(64) == true)
EngineHost.fail_allocations(1)
assert(Probe.allocate(64) == false)
assert(Probe.allocate(64) == true)
assert(EngineHost.outstanding("probe_plugin") == 0)

local kinds = EngineHost.crash_kinds()
assert(#kinds == 5)
for i = 1, 5 do assert(kinds[i] == i - 1) end

assert(Probe.type_name(nil) == "nil")
assert(Probe.type_name(EngineHost.light_userdata(0)) == "nullptr")
assert(Probe.type_name(EngineHost.light_userdata(4097)) == "Unit")
assert(Probe.type_name(EngineHost.light_userdata(4099)) == "Entity")
assert(Probe.type_name(EngineHost.light_userdata(4096)) == "unknown light userdata")
assert(Probe.type_name(io.stdout) == "FILE*")
assert(Probe.type_name(newproxy()) == "unknown full userdata")

assert(Probe.ready() == (os.getenv("PROBE_EXPECT_NOT_READY") == nil))
assert(Probe.window() == true)
assert(Probe.threads() == 2000)
assert(Probe.updates() == 0)
local expected_resource = tonumber(os.getenv("PROBE_RESOURCE_BYTE") or "")
assert(Probe.resource("sample") == expected_resource)
assert(Probe.resource(nil) == nil)

function on_update(index, dt)
  assert(Probe.updates() == index, "update entry runs before the script hook")
  assert(math.abs(dt - 0.5) < 1e-6)
end
function on_shutdown()
  assert(Probe.updates() == 3)
end

local beside = Probe.beside("libdevice.so")
assert(beside:sub(1, 1) == "/" and beside:match("/tests/plugins/common/libdevice%.so$"), beside)
assert(Probe.beside(nil) == nil)

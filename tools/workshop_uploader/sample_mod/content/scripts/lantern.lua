-- Turns the lantern on at dusk.
local Lantern = {}

function Lantern.update(time_of_day)
	return time_of_day > 0.75 or time_of_day < 0.25
end

return Lantern

#pragma once
// The script module "CorsairCUE": six functions over the plug-in's device. Each returns
// nothing while there is no device.

namespace ledlink {

void register_module();

} // namespace ledlink

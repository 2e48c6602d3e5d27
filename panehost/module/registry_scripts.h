#pragma once
// The module's registry scripts, by resource number.

#include <string_view>

namespace panehost {

// 101: the AppID script; an empty HKCR block, so registering the AppID writes nothing.
inline constexpr std::u16string_view kAppIdScript = u"HKCR\n{\n}\n";

// 103: CefContextFactory.
inline constexpr std::u16string_view kCefContextFactoryScript = uR"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove %CEF_CONTEXT_FACTORY_CLSID% = s 'CefContextFactory class'
		{
			LocalServer32 = s '%MODULE%'
			{
				val ServerExecutable = s '%MODULE_RAW%'
			}
			TypeLib = s '%PANE_HOST_TYPELIB%'
			Version = s '1.0'
		}
	}
}
)";

// 102: CefEnvironmentOptions.
inline constexpr std::u16string_view kCefEnvironmentOptionsScript = uR"(HKCR
{
	NoRemove CLSID
	{
		ForceRemove %CEF_ENVIRONMENT_OPTIONS_CLSID% = s 'CefEnvironmentOptions class'
		{
			LocalServer32 = s '%MODULE%'
			{
				val ServerExecutable = s '%MODULE_RAW%'
			}
			TypeLib = s '%PANE_HOST_TYPELIB%'
			Version = s '1.0'
		}
	}
}
)";

}  // namespace panehost

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/System/WindowsSystemIntegrationService.h"

namespace murmurquill {

ExternalLinkConfiguration configuredExternalLinks(std::string_view serviceEnvironment) {
  const ServiceConfiguration configuration = DefaultConfigurationProvider(serviceEnvironment).configuration();
  return {configuration.communityInviteLink, configuration.feedbackFormLink};
}

}  // namespace murmurquill

// EFI_HII_CONFIG_ROUTING_PROTOCOL. Configuration strings are NUL-terminated UCS-2
// <ConfigRequest>/<ConfigResp>/<MultiConfigAltResp> texts.
#pragma once

#include "uefi/base.h"
#include "uefi/protocol/device_path.h"

inline constexpr EFI_GUID EfiHiiConfigRoutingProtocolGuid = {
    0x587e72d7, 0xcc50, 0x4f79, {0x82, 0x09, 0xca, 0x29, 0x1f, 0xc1, 0xa1, 0x0f}};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_STATUS(EFIAPI *ExtractConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING Request,
                                    EFI_STRING *Progress, EFI_STRING *Results);
  EFI_STATUS(EFIAPI *ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results);
  EFI_STATUS(EFIAPI *RouteConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                  const EFI_STRING Configuration, EFI_STRING *Progress);
  EFI_STATUS(EFIAPI *BlockToConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                    const EFI_STRING ConfigRequest, const UINT8 *Block,
                                    const UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress);
  EFI_STATUS(EFIAPI *ConfigToBlock)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                    const EFI_STRING ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                    EFI_STRING *Progress);
  EFI_STATUS(EFIAPI *GetAltConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const EFI_STRING ConfigResp,
                                   const EFI_GUID *Guid, const EFI_STRING Name,
                                   const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId,
                                   EFI_STRING *AltCfgResp);
};
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock) == 0x20);
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 0x30);

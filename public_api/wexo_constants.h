// Constants of the engine's client start: the SDK's version texts, the
// default entry server and the trust certificate the client is given.
#pragma once

namespace wexo::api {

inline constexpr const char *kWexoSdkVersion = "4.0.3";
inline constexpr const char *kWexoSdkBuild = "202411051";
// The entry server of the default serverAddress ("http:<host>:8080").
inline constexpr const char *kWexoEntryHost = "entry.korvane.cloud";
inline constexpr int kWexoEntryPort = 8080;
// The platform name the account settings carry.
inline constexpr const char *kWexoPlatform = "iOS";
// The service's signing authority: one line of base64 of its DER form, under the name "TLS".
inline constexpr const char *kWexoTrustCertName = "TLS";
inline constexpr const char *kWexoTrustCert =
    "MIID2zCCAsOgAwIBAgIUZ31vslmn29DyOMe03nb6QyBWJDQwDQYJKoZIhvcNAQELBQAwdTELMAkGA1UEBhMCQ04xFjAUBgNVBAoM"
    "DUtvcnZhbmUgQ2xvdWQxLjAsBgNVBAsMJUNsb3VkIFNlcnZpY2UgU2lnbmluZyBBdXRob3JpdHkgVW5pdHMxHjAcBgNVBAMMFUtv"
    "cnZhbmUgQ2xvdWQgUm9vdCBDQTAeFw0yNjEyMzAyMTA0MDJaFw00NjEyMjUyMTA0MDJaMHUxCzAJBgNVBAYTAkNOMRYwFAYDVQQK"
    "DA1Lb3J2YW5lIENsb3VkMS4wLAYDVQQLDCVDbG91ZCBTZXJ2aWNlIFNpZ25pbmcgQXV0aG9yaXR5IFVuaXRzMR4wHAYDVQQDDBVL"
    "b3J2YW5lIENsb3VkIFJvb3QgQ0EwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAwggEKAoIBAQDKKQO612PvO0hyXwS2KZp+Yyk86bIn"
    "bTjpmivI2kfQ5IE7EFoIOy7vwMR4UYHzd7uNbmKYMHHjTwP8wFsm/4GVdD/sGNiEvb4Oio7wrECOcIrr1XB1FeNcNVVC39AfJYa8"
    "WrhWaoZNQU3oDp/c0V2JoZ4kiCTaRScFL3r1H5MkfiSKg6UpFuRr2cESfRxqiSCE3fKev7WQmMv0t8jyd0mLonzK8ayivQG4tD0/"
    "fwgid3CmHlBc7nJU1emC+OlYcIu60qZAHmz3VMaLntyxyF9xGuQQ+yQ0IqQ6Vp/7VItNr3Dvn54bsccSuWKOSiXg5FpFuHDrPii7"
    "O7tKUFm7oNebAgMBAAGjYzBhMB0GA1UdDgQWBBTou3C5b6Mrtiy7P5aRloTLPXib6zAfBgNVHSMEGDAWgBTou3C5b6Mrtiy7P5aR"
    "loTLPXib6zAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIBBjANBgkqhkiG9w0BAQsFAAOCAQEAEClCy/RFUVRCuBfb7XZm"
    "nRyJ4dgStzcCswNJ7AHyOwMjgnrO7kzvOHMYla+WtSqpMbk8o6Kc7EU6RZOmfAZvFFWORS+dLuQT15kUgDpkmM17E9+kiL4OeJJO"
    "RJ5tcVBJnQEbn9yucRcoJIblWOWq4KJnCTGldBqsfV/fbHQTWsCMShqa+vzK1W158jVD8zgsC5tylxCTUDzjp/q0cdWVjsnLFeTO"
    "EboGCyjokiMm6tmwKTmbLoHOL9n1chLg+UKnzBeLxtb5xSd+B8PxO+KtkMCOIKyNLDJrsOqpJ50TbsfyTYkZQNqQB5qMbozqCZd5"
    "Ygi7E3SwOpaVlR+n4gfu7g==";

} // namespace wexo::api

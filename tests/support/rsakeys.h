// A fixture RSA key pair for tests of signed text (1024 bits, made for the
// tests and used nowhere else): the private form signs, the public form reads;
// a second public key matches nothing signed here.
#pragma once

namespace kiv::test {

inline const char *const rsa_fixture_private =
    "14f2ab2c82cf6138ce09e9e659cbaf6904834fb90a1e3ebb7739c2fa1a78ee177e36f7ecc844bccceb10fea6f2df84ac18e9fb653501"
    "c9471a6dedba2c0e9c9a66fd666f4d47d131c6795717b1af7d81cbba2923b8c321da13c8ad4de69786240abb8ef6436a0aed486e84ec"
    "2992492af1a8e262070405962618da9735482991,"
    "aa399582cf04bb07c0db253deb4e27d3af833293883f00d90d15bff0aece062be0970887dcc0439988441c0ee759e9326cd07ded48f1"
    "707d8ffbb023dc99c799e364a8c75bcfd449cc99bac4d742f659fc7f2f03c60ba7c65605bfe371ee8a2e504d79cc3a4d64be49267609"
    "e8bc8fb6a3e1cc5b9a840977b27472e0fb942fef";
inline const char *const rsa_fixture_public =
    "10001,aa399582cf04bb07c0db253deb4e27d3af833293883f00d90d15bff0aece062be0970887dcc0439988441c0ee759e9326cd07d"
    "ed48f1707d8ffbb023dc99c799e364a8c75bcfd449cc99bac4d742f659fc7f2f03c60ba7c65605bfe371ee8a2e504d79cc3a4d64be49"
    "267609e8bc8fb6a3e1cc5b9a840977b27472e0fb942fef";
inline const char *const rsa_fixture_other_public =
    "10001,c6aeb69cb22f74d54a0298ea291907cf8d4a5cc592a61116a8886b97c99ef36980a330be4e161690bb1fb64da62a4ce942db86"
    "c909eca01e6d92c853d6392c347ccf6ea1facca0d4bfb8249694000d328dbd30c5212bd72a4d4fe058448393f5fc3f292e4542dcee14"
    "7b7f83f10f87bf24c628de991f995b3f373afeeacdc837";

}  // namespace kiv::test

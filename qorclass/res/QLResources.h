#pragma once
// Registers the client's Qt resources kept in qorlen_core (brand
// configuration, translations). Safe to call more than once.
void qorlenInitResources();

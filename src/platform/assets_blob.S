    .section .rodata
    .global mirelo_assets_start
    .global mirelo_assets_end
    .global mirelo_bridge_start
    .global mirelo_bridge_end
    .balign 16
mirelo_assets_start:
    .incbin "@ASSETS_BIN@"
mirelo_assets_end:
    .byte 0
    .balign 16
mirelo_bridge_start:
    .incbin "@BRIDGE_JS@"
mirelo_bridge_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits

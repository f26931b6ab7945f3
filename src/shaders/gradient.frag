#version 440

layout(location = 0) in vec2 vUV;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 uProjection;
    vec4 uColor1;
    vec4 uColor2;
};

void main()
{
    // Interleaved gradient noise, one 8-bit step wide, hides banding between
    // close colours.
    vec2 w = gl_FragCoord.xy;
    float n = fract(52.9829189 * fract(0.06711056 * w.x + 0.00583715 * w.y));
    vec3 color = mix(uColor1.rgb, uColor2.rgb, vUV.y) + vec3((n - 0.5) / 255.0);
    fragColor = vec4(color, 1.0);
}

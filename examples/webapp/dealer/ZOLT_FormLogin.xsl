<?xml version="1.0" encoding="UTF-8"?>
<!-- The staff's login form: it posts the name and password to ZOLT_Login, which goes back to
     the page in ZOLT_BaseHREF, and shows why the last attempt failed. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="login" select="document/Login"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Staff login</xsl:with-param>
      <xsl:with-param name="body">
        <h2>Staff login</h2>
        <xsl:if test="string(document/ZOLT_Params/ZOLT_Exception) != ''">
          <p class="error" id="login-error"><xsl:value-of select="document/ZOLT_Params/ZOLT_Exception"/></p>
        </xsl:if>
        <form id="login-form" method="post" action="/ZOLT_Login">
          <input type="hidden" name="ZOLT_BaseHREF" value="{$login/ZOLT_BaseHREF}"/>
          <label>E-mail <input type="text" name="UserName" value="{$login/UserName}" autocomplete="username" required="required"/></label>
          <label>Password <input type="password" name="Password" autocomplete="current-password"/></label>
          <button type="submit">Log in</button>
        </form>
        <form id="first-password-form" method="post" action="/ZOLT_CheckChangePwd">
          <input type="hidden" name="ZOLT_BaseHREF" value="{$login/ZOLT_BaseHREF}"/>
          <p>New here, or changing your password?
            <label>E-mail <input type="text" name="UserName" value="{$login/UserName}"/></label>
            <button type="submit">Set a password</button></p>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>

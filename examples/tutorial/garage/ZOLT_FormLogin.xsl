<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="login" select="document/Login"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Connexion de l'atelier</xsl:with-param>
      <xsl:with-param name="body">
        <h2>Connexion de l'atelier</h2>
        <xsl:if test="string(document/ZOLT_Params/ZOLT_Exception)">
          <p class="error" id="login-error"><xsl:value-of select="document/ZOLT_Params/ZOLT_Exception"/></p>
        </xsl:if>
        <form id="login" method="post" action="/ZOLT_Login">
          <input type="hidden" name="ZOLT_BaseHREF" value="{$login/ZOLT_BaseHREF}"/>
          <p><label>E-mail <input name="UserName" value="{$login/UserName}"/></label></p>
          <p><label>Mot de passe <input type="password" name="Password"/></label></p>
          <p><button type="submit">Se connecter</button></p>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
